// The module's own English/Chinese text table for its figures and dialogs,
// keyed by identifiers and following the saved interface language.

#include "topographes/differential_topography_core.h"

#include "utils/translations.h"

#include <QHash>
#include <iostream>

namespace differential_topography_core {

namespace {

// One row of the table that get_translated_text searches through text_index. The rows hold plain
// pointers to string literals, which live as long as the program, so nothing here is owned or
// freed. A new text needs only a new row: the index and translated_text_keys are both derived from
// the table.
struct TextEntry {
    // Matched exactly, including case, accents, punctuation, line breaks and leading spaces:
    // "Statistical analysis" and "statistical_analysis" are two separate rows. Some keys are
    // identifiers, others are the English or French sentence itself, so editing one means editing
    // the code that asks for it as well.
    const char* key;
    // Used for every language setting other than Chinese. It may differ from the key even when the
    // key is English: "Mean curvature change" displays as "Δ Mean curvature".
    const char* en;
    // Used when the language is "zh". A placeholder such as {eye} must appear here exactly as in
    // the English text, because the caller replaces it after the lookup, whichever language was
    // chosen. The same care applies to the ";;" separators and file patterns of the import filter.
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
        // Shown while an import works.
        {"Importing the baseline topography...",
         "Importing the baseline topography...",
         "正在导入基线地形图..."},
        {"Calculating the differential analysis...",
         "Calculating the differential analysis...",
         "正在计算差异分析..."},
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
        // The figures' own words.
        {"Pas de données",
         "No data",
         "无数据"},
        {"Fréquence",
         "Frequency",
         "频数"},
        {"Moyenne",
         "Mean",
         "平均值"},
        {"Baseline K",
         "Baseline K",
         "基线 K"},
        {"Followup K",
         "Follow-up K",
         "随访 K"},
        {"Δ K steep",
         "Δ K steep",
         "Δ 陡峭K"},
        {"Changement d'élévation (mm)",
         "Elevation change (mm)",
         "高度变化 (mm)"},
        {"Différentielle d'Élévation",
         "Elevation Differential",
         "高度差异"},
        {"Δ Courbure (D)",
         "Δ Curvature (D)",
         "Δ 曲率 (D)"},
        {"Topographie de Suivi",
         "Follow-up Topography",
         "随访地形图"},
        {"Analyse post-remodelage",
         "Post-remodelling analysis",
         "塑形后分析"},
        {"K Steep",
         "K Steep",
         "陡峭K值"},
        {"K Flat",
         "K Flat",
         "平坦K值"},
        {"Axe Steep",
         "Steep Axis",
         "陡峭轴位"},
        {"Axe Flat",
         "Flat Axis",
         "平坦轴位"},
        {"Paramètres",
         "Parameters",
         "参数"},
        {"Valeurs",
         "Values",
         "数值"},
        {"Comparaison Kératométrique",
         "Keratometric Comparison",
         "角膜曲率对比"},
        {"Baseline",
         "Baseline",
         "基线"},
        {"Follow-up",
         "Follow-up",
         "随访"},
        {"Évolution des Paramètres",
         "Change of the Parameters",
         "参数变化"},
        {"Pas de données\nde changement",
         "No change\ndata",
         "无变化\n数据"},
        {"Changement (Δ)",
         "Change (Δ)",
         "变化 (Δ)"},
        {"Analyse Différentielle Kératométrique",
         "Keratometric Differential Analysis",
         "角膜曲率差异分析"},
        {"Date d'analyse",
         "Analysis date",
         "分析日期"},
        {"Topographie",
         "Topography",
         "地形图"},
        // The report.
        {"RAPPORT D'ANALYSE TOPOGRAPHIQUE DIFFÉRENTIELLE",
         "DIFFERENTIAL TOPOGRAPHY ANALYSIS REPORT",
         "差异地形图分析报告"},
        {"Patient:",
         "Patient:",
         "患者："},
        {"Œil:",
         "Eye:",
         "眼别："},
        {"Date baseline:",
         "Baseline date:",
         "基线日期："},
        {"Date suivi:",
         "Follow-up date:",
         "随访日期："},
        {"Type topographe:",
         "Topographer type:",
         "地形图仪类型："},
        {"Date analyse:",
         "Analysis date:",
         "分析日期："},
        {"RÉSUMÉ STATISTIQUE",
         "STATISTICAL SUMMARY",
         "统计摘要"},
        {"Paramètre",
         "Parameter",
         "参数"},
        {"Courbure (D)",
         "Curvature (D)",
         "曲率 (D)"},
        {"Élévation (mm)",
         "Elevation (mm)",
         "高度 (mm)"},
        {"Changement moyen",
         "Mean change",
         "平均变化"},
        {"Écart-type",
         "Standard deviation",
         "标准差"},
        {"Maximum",
         "Maximum",
         "最大值"},
        {"Minimum",
         "Minimum",
         "最小值"},
        {"Amplitude",
         "Range",
         "范围"},
        {"Points analysés",
         "Points analysed",
         "分析点数"},
        {"INTERPRÉTATION CLINIQUE",
         "CLINICAL INTERPRETATION",
         "临床解读"},
        {"Changement de courbure faible, indicating une stabilisation cornéenne.",
         "Small curvature change, indicating corneal stabilisation.",
         "曲率变化较小，提示角膜趋于稳定。"},
        {"Augmentation significative de la courbure, possiblement liée à l'effet du remodelage.",
         "Significant increase in curvature, possibly due to the remodelling effect.",
         "曲率显著增加，可能与塑形效果有关。"},
        {"Diminution significative de la courbure, effet d'aplanissement observé.",
         "Significant decrease in curvature, flattening effect observed.",
         "曲率显著降低，观察到平坦化效果。"},
        {"Changement de courbure modéré, évolution dans les limites attendues.",
         "Moderate curvature change, within the expected limits.",
         "曲率变化适中，在预期范围内。"},
        {" La variabilité importante suggère des zones de changement hétérogènes.",
         " The high variability suggests uneven areas of change.",
         " 较大的变异性提示变化区域不均匀。"},
        {"RECOMMANDATIONS:",
         "RECOMMENDATIONS:",
         "建议："},
        {"• Surveillance rapprochée recommandée en raison des changements importants",
         "• Close monitoring recommended because of the large changes",
         "• 由于变化较大，建议密切观察"},
        {"• Analyse des zones de forte variation pour optimisation du traitement",
         "• Analyse the areas of strong variation to optimise the treatment",
         "• 分析变化较大的区域以优化治疗"},
        {"• Qualité de mesure à améliorer pour une analyse plus précise",
         "• Improve the measurement quality for a more precise analysis",
         "• 需提高测量质量以获得更精确的分析"},
        {"INFORMATIONS PATIENT",
         "PATIENT INFORMATION",
         "患者信息"},
        {"COURBURE (D):",
         "CURVATURE (D):",
         "曲率 (D)："},
        {"ÉLÉVATION (mm):",
         "ELEVATION (mm):",
         "高度 (mm)："},
        {"ÉCHANTILLON DE POINTS ANALYSÉS",
         "SAMPLE OF ANALYSED POINTS",
         "分析点样本"},
};

// Gives access to the table by key without scanning it on each lookup. The result is a reference
// to one shared hash, which is what allows get_translated_text to call this function twice and
// compare the iterator from one call with the end from the other.
const QHash<QString, const TextEntry*>& text_index()
{
    // Built by the lambda on the first call and kept for the rest of the program. C++ runs the
    // initialisation of a local static once even if several threads arrive together, and the hash
    // is const afterwards, so later calls only read it.
    static const QHash<QString, const TextEntry*> index = [] {
        QHash<QString, const TextEntry*> h;
        // The loop variable must remain a reference: the hash stores the address of the row inside
        // kTexts, and the address of a per-iteration copy would dangle. Inserting an existing key
        // replaces its value, so if a key were listed twice the later row would win. Keys are
        // decoded as UTF-8 because many contain accents or bullets.
        for (const TextEntry& e : kTexts) h.insert(QString::fromUtf8(e.key), &e);
        return h;
    }();
    return index;
}

}  // namespace

// Returns a key of kTexts, not a text ready for display, so the result still has to go through
// get_translated_text. The strings must match their rows exactly; otherwise the lookup would hand
// back the bare key and the user would see that instead of the full explanation.
QString comparison_failure_key(ComparisonFailure reason)
{
    // There is no default label, which lets compilers that check switches over enums point out an
    // enumerator without a case. Such a value would still get an answer, from the return after the
    // switch.
    switch (reason) {
    case ComparisonFailure::BaselineTooFewPoints:
        return QStringLiteral("Baseline has too few points");
    case ComparisonFailure::FollowupTooFewPoints:
        return QStringLiteral("Follow-up has too few points");
    case ComparisonFailure::NoCommonArea:
        return QStringLiteral("No common area");
    // For example, this key leads to "The baseline file holds neither measured points nor
    // keratometry for this eye." in English.
    case ComparisonFailure::NothingToCompare:
        return QStringLiteral("Baseline has nothing for this eye");
    case ComparisonFailure::OtherEye:
        return QStringLiteral("Baseline of the other eye");
    }
    // Reached by a value that matches none of the cases. It gives the general message, which says
    // that the comparison failed but not why.
    return QStringLiteral("Examinations could not be compared");
}

// Reduces the saved setting to the two languages the table holds, so the answer is "zh" or "en"
// and nothing else. Code that needs to recognise French can't do so from this result, which is why
// report_text asks load_language directly.
QString translated_text_language()
{
    // Declared outside the try block because the return statement needs it whether loading
    // succeeded or failed.
    QString language;
    try {
        // Read at every lookup, so a language change shows in the next figure.
        language = translations::load_language();
    } catch (const std::exception& e) {
        std::cout << (QStringLiteral("❌ Erreur détection langue: ") + QString::fromUtf8(e.what())).toStdString()
                  << std::endl;
        // A setting that can't be read must not stop a figure or dialog from being labelled, so
        // the error is printed and English takes over.
        language = QStringLiteral("en");
    }
    // French shows the English texts.
    return language == QLatin1String("zh") ? language : QStringLiteral("en");
}

// Reads the table itself and not the index, so the keys come in the order in which they are
// written above; a QHash has no dependable order. A key listed twice would also appear twice here,
// whereas the index would hold it once.
QStringList translated_text_keys()
{
    QStringList keys;
    for (const TextEntry& e : kTexts) keys << QString::fromUtf8(e.key);
    return keys;
}

// Looks the key up in the current language. With "zh" saved, "Fréquence" gives "频数"; with "fr" or
// "en" it gives "Frequency". Placeholders come back unfilled: "Base topography detected for eye"
// returns a sentence still containing {eye}, which the caller has to replace.
QString get_translated_text(const QString& key)
{
    // Read once and kept, so the column chosen below and the language named in the log line agree
    // even if the setting changes in between.
    const QString language = translated_text_language();
    // The key is the default answer, so an unknown key comes back unchanged. That is no error for
    // the caller: a sentence used as its own key stays readable, while an identifier would be
    // displayed raw.
    QString result = key;
    const auto it = text_index().constFind(key);
    if (it != text_index().constEnd())
        result = QString::fromUtf8(language == QLatin1String("zh") ? (*it)->zh : (*it)->en);
    // Printed for each lookup, found or not. Identical strings on both sides of the arrow don't
    // prove a missing row, since entries such as "OK" have an English text equal to their key.
    // French report texts leave no line here, as report_text returns them without calling this
    // function.
    std::cout << (QStringLiteral("🌐 Traduction '") + key + QStringLiteral("' → '") + result +
                  QStringLiteral("' (langue: ") + language + QStringLiteral(")"))
                     .toStdString()
              << std::endl;
    return result;
}

}  // namespace differential_topography_core
