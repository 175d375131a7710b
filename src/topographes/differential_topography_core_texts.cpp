// The module's own English/Chinese text table for its figures and dialogs,
// keyed by identifiers and following the saved interface language.

#include "topographes/differential_topography_core.h"

#include "utils/translations.h"

#include <QHash>
#include <iostream>

namespace differential_topography_core {

namespace {

struct TextEntry {
    const char* key;
    const char* en;
    const char* zh;
};

// "{eye}" is filled in by the caller.
const TextEntry kTexts[] = {
        {"differential_topography",
         "Differential Topography",
         "差异地形图"},
        {"curvature",
         "Curvature",
         "曲率"},
        {"curvature_change",
         "Curvature change (D)",
         "曲率变化 (D)"},
        {"statistical_analysis",
         "Statistical Analysis",
         "统计分析"},
        {"curvature_stats",
         "Statistics - Curvature",
         "统计 - 曲率"},
        {"elevation_stats",
         "Statistics - Elevation",
         "统计 - 高度"},
        {"curvature_distribution",
         "Distribution of curvature changes",
         "曲率变化分布"},
        {"elevation_distribution",
         "Distribution of elevation changes",
         "高度变化分布"},
        {"comparative_analysis",
         "Comparative Analysis",
         "对比分析"},
        {"baseline_topography",
         "Baseline Topography",
         "基线地形图"},
        {"followup_topography",
         "Follow-up Topography",
         "随访地形图"},
        {"difference",
         "Difference (Follow-up - Baseline)",
         "差异 (随访 - 基线)"},
        {"Import Differential Topography",
         "Import Differential Topography",
         "导入差异地形图"},
        {"Base topography detected for eye",
         "Base topography detected for {eye} eye",
         "已检测到{eye}眼基线地形图"},
        {"Import follow-up topography now (after remodeling) to generate differential analysis.",
         "Import follow-up topography now (after remodeling) to generate differential analysis.",
         "现在导入随访地形图（重塑后）以生成差异分析。"},
        {"Import Follow-up Topography",
         "Import Follow-up Topography",
         "导入随访地形图"},
        {"No baseline topography detected for eye",
         "No baseline topography detected for {eye} eye",
         "未检测到{eye}眼基线地形图"},
        {"Import first a baseline topography (before remodeling) via normal import (right-click → Import), then return here to import follow-up topography.",
         "Import first a baseline topography (before remodeling) via normal import (right-click → Import), then return here to import follow-up topography.",
         "首先通过正常导入（右键点击 → 导入）导入基线地形图（重塑前），然后返回此处导入随访地形图。"},
        {"Import Baseline Topography",
         "Import Baseline Topography",
         "导入基线地形图"},
        {"Cancel",
         "Cancel",
         "取消"},
        {"Select baseline topography",
         "Select baseline topography",
         "选择基线地形图"},
        {"Select follow-up topography",
         "Select follow-up topography",
         "选择随访地形图"},
        {"All supported files",
         "All supported files (*.dat *.dst *.hgt *.tgl);;TMS4 (*.dat);;Medmont (*.dst *.hgt *.tgl)",
         "所有支持的文件 (*.dat *.dst *.hgt *.tgl);;TMS4 (*.dat);;Medmont (*.dst *.hgt *.tgl)"},
        {"Import Successful",
         "Import Successful",
         "导入成功"},
        {"Baseline topography imported successfully!",
         "Baseline topography imported successfully!",
         "基线地形图导入成功！"},
        {"Pivot file",
         "Pivot file",
         "数据文件"},
        {"Error",
         "Error",
         "错误"},
        {"Unable to import baseline topography",
         "Unable to import baseline topography",
         "无法导入基线地形图"},
        {"Error during import",
         "Error during import",
         "导入时出错"},
        {"Baseline topography required",
         "Baseline topography required",
         "需要基线地形图"},
        {"Please first import a baseline topography for this eye",
         "Please first import a baseline topography for this eye",
         "请先为此眼导入基线地形图"},
        {"Differential analysis completed successfully!",
         "Differential analysis completed successfully!",
         "差异分析成功完成！"},
        {"Differential image",
         "Differential image",
         "差异图像"},
        {"Statistical analysis",
         "Statistical analysis",
         "统计分析"},
        {"Unable to generate differential analysis",
         "Unable to generate differential analysis",
         "无法生成差异分析"},
        {"Error during differential calculation",
         "Error during differential calculation",
         "差异计算时出错"},
        {"Differential topography calculated!",
         "Differential topography calculated!",
         "差异地形图计算完成！"},
        {"Statistics:",
         "Statistics:",
         "统计信息："},
        {"Mean curvature change",
         "Δ Mean curvature",
         "平均曲率变化"},
        {"Mean elevation change",
         "Δ Mean elevation",
         "平均高度变化"},
        {"Points analyzed",
         "Points analyzed",
         "分析点数"},
        {"Generated files:",
         "Generated files:",
         "生成文件："},
        {"Differential pivot",
         "Differential pivot",
         "差异数据文件"},
        {"visualization images",
         "visualization images",
         "可视化图像"},
        // Why a follow-up import compared nothing.
        {"Examinations could not be compared",
         "The baseline and follow-up examinations could not be compared.",
         "基线与随访检查无法比较。"},
        {"Baseline has too few points",
         "The baseline holds too few usable points for this eye (at least 3, not all on one line).",
         "基线中该眼的可用测量点太少（至少需要3个且不全在一条直线上）。"},
        {"Follow-up has too few points",
         "The follow-up examination holds too few usable points (at least 3, not all on one line).",
         "随访检查的可用测量点太少（至少需要3个且不全在一条直线上）。"},
        {"No common area",
         "The two examinations have no measured area in common.",
         "两次检查没有共同的测量区域。"},
        {"Baseline has nothing for this eye",
         "The baseline file holds neither measured points nor keratometry for this eye.",
         "基线文件中没有该眼的测量点或角膜曲率数据。"},
        {"Baseline of the other eye",
         "The baseline file describes the other eye.",
         "基线文件属于另一只眼。"},
        {"Report",
         "Report",
         "报告"},
        // The gallery, its titles and the full-size view.
        {"Galerie d'Images Différentielles",
         "Differential Image Gallery",
         "差异图像库"},
        {"Close",
         "Close",
         "关闭"},
        {"OK",
         "OK",
         "确定"},
        {"Image Preview",
         "Image Preview",
         "图像预览"},
        {"gallery_differential_map",
         "🎯 Main Differential Map",
         "🎯 主差异图"},
        {"gallery_comparison",
         "🔍 Comparative View",
         "🔍 对比视图"},
        {"gallery_elevation_diff",
         "📏 Elevation Difference",
         "📏 高度差异"},
        {"gallery_statistics",
         "📊 Statistical Analysis",
         "📊 统计分析"},
        {"gallery_followup_topography",
         "Follow-up Topography",
         "随访地形图"},
        {"gallery_keratometry_changes",
         "Keratometry Changes",
         "角膜曲率变化"},
};

const QHash<QString, const TextEntry*>& text_index()
{
    static const QHash<QString, const TextEntry*> index = [] {
        QHash<QString, const TextEntry*> h;
        for (const TextEntry& e : kTexts) h.insert(QString::fromUtf8(e.key), &e);
        return h;
    }();
    return index;
}

}  // namespace

QString comparison_failure_key(ComparisonFailure reason)
{
    switch (reason) {
    case ComparisonFailure::BaselineTooFewPoints:
        return QStringLiteral("Baseline has too few points");
    case ComparisonFailure::FollowupTooFewPoints:
        return QStringLiteral("Follow-up has too few points");
    case ComparisonFailure::NoCommonArea:
        return QStringLiteral("No common area");
    case ComparisonFailure::NothingToCompare:
        return QStringLiteral("Baseline has nothing for this eye");
    case ComparisonFailure::OtherEye:
        return QStringLiteral("Baseline of the other eye");
    }
    return QStringLiteral("Examinations could not be compared");
}

QString get_translated_text(const QString& key)
{
    QString language;
    try {
        // Read at every lookup, so a language change shows in the next figure.
        language = translations::load_language();
    } catch (const std::exception& e) {
        std::cout << (QStringLiteral("❌ Erreur détection langue: ") + QString::fromUtf8(e.what())).toStdString()
                  << std::endl;
        language = QStringLiteral("en");
    }
    // French shows the English texts.
    if (language != QLatin1String("zh")) language = QStringLiteral("en");

    QString result = key;
    const auto it = text_index().constFind(key);
    if (it != text_index().constEnd())
        result = QString::fromUtf8(language == QLatin1String("zh") ? (*it)->zh : (*it)->en);
    std::cout << (QStringLiteral("🌐 Traduction '") + key + QStringLiteral("' → '") + result +
                  QStringLiteral("' (langue: ") + language + QStringLiteral(")"))
                     .toStdString()
              << std::endl;
    return result;
}

}  // namespace differential_topography_core
