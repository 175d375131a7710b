/*
 * Writes a one-page A4 lens report as a PDF and offers it to the user through a save dialog, a
 * viewer and a closing message. Two entry points, one for the current fitting and one for a stored
 * record, turn each eye into a map with the keys P, M, S, T, Diameter, Zo and possibly type, then
 * share the same saving steps. The page is drawn from top to bottom with a running y position, in
 * fonts chosen by the report's language. Failures while writing are thrown and turned into an
 * error box by the entry points.
 */
#include "ui/actions/pdf_action.h"

#include "logic/fitting_view.h"
#include "ui/dialog_seam.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/paths.h"

#include <QColor>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>

#include <stdexcept>
#include <vector>

namespace pdf_action {
namespace {

const logger_config::ModuleLogger log("ui.actions.pdf_action");

using helpers::u8;

// Drawing units: 720 per inch, so one point is ten units.
constexpr int kResolution = 720;
// Both helpers return drawing units: cm(2.54) is 720 and pt(18) is 180. Raw centimetres or points
// must not be mixed into coordinates.
double cm(double value) { return value / 2.54 * kResolution; }
double pt(double value) { return value * kResolution / 72.0; }

// The report's own colours (not the window's): the title and the right
// eye's band in lilac, the left eye's band in blue, grey header cells and footer.
namespace ink {
constexpr char kLilac[] = "#9C88D4";
constexpr char kBlue[] = "#6B9BD1";
constexpr char kHeaderCells[] = "#D3D3D3";
constexpr char kFooter[] = "#666666";
}  // namespace ink

// These must agree with the A4 portrait layout set on the writer. That layout has no margins of
// its own, so positions count from the corner of the sheet and kMarginCm is applied by hand.
constexpr double kPageWidthCm = 21.0;
constexpr double kPageHeightCm = 29.7;
constexpr double kMarginCm = 2.54;

// Families chosen for the report: a CJK face for Chinese, else a metric
// twin of Helvetica.
const QStringList& cjk_families()
{
    // The order is the order of preference, since chinese_family() keeps it when it picks a face.
    static const QStringList families = {"Noto Serif CJK SC",   "Noto Sans CJK SC", "Source Han Serif SC",
                                         "Source Han Sans SC",  "Droid Sans Fallback", "WenQuanYi Zen Hei",
                                         "WenQuanYi Micro Hei", "AR PL UMing CN",   "SimSun",
                                         "Microsoft YaHei"};
    return families;
}

// The PDF writer names each embedded glyph by the lowest code point that the
// font maps to it. A face that maps a Kangxi radical (U+2F5A) to the glyph of
// the ideograph (U+7247 片) thus turns the report's text, once copied or
// extracted, into radicals. Only faces whose radicals have glyphs of their
// own (or none) keep the text as written.
bool maps_to_unified_ideographs(const QString& family)
{
    // The answer is kept per family for the life of the process, because each scan covers up to
    // 352 code points and chinese_family() is asked more than once per report.
    static QHash<QString, bool> known;
    const auto it = known.constFind(family);
    if (it != known.constEnd()) return it.value();
    const QRawFont raw = QRawFont::fromFont(QFont(family));
    // A family that yields no valid raw font counts as unfit, and the loop below is then skipped.
    bool clean = raw.isValid();
    // The range covers the CJK Radicals Supplement and the Kangxi Radicals; the loop stops at the
    // first radical that shares a glyph.
    for (char32_t radical = 0x2E80; clean && radical <= 0x2FDF; ++radical) {
        const QString text = QString::fromUcs4(&radical, 1);
        const QString ideograph = text.normalized(QString::NormalizationForm_KC);
        // Compatibility normalization turns U+2F5A into U+7247. A code point that it leaves
        // unchanged has no ideograph to be confused with.
        if (ideograph == text) continue;
        const QVector<quint32> a = raw.glyphIndexesForString(text);
        const QVector<quint32> b = raw.glyphIndexesForString(ideograph);
        // Glyph 0 stands for a missing character. Without that test, a face lacking both
        // characters would seem to share a glyph between them.
        if (!a.isEmpty() && a.first() != 0 && !b.isEmpty() && a.first() == b.first()) clean = false;
    }
    known.insert(family, clean);
    return clean;
}

// The CJK face of the report: the first listed face installed that keeps the
// text, else any installed Simplified Chinese face that does, else the
// first listed face installed (the text then reads right on paper only).
QString chinese_family()
{
    const QFontDatabase database;
    const QStringList installed = database.families();
    QStringList candidates;
    for (const QString& family : cjk_families())
        if (installed.contains(family, Qt::CaseInsensitive)) candidates << family;
    // Kept apart before other installed faces join the candidates, so that the last resort is a
    // face from the preferred list.
    const QStringList listed = candidates;
    for (const QString& family : database.families(QFontDatabase::SimplifiedChinese))
        if (!candidates.contains(family, Qt::CaseInsensitive)) candidates << family;
    for (const QString& family : candidates)
        if (maps_to_unified_ideographs(family)) return family;
    // With no listed face installed the result is empty, even if other Chinese faces exist but
    // failed the test; choose_fonts() then falls back to a Latin family.
    if (listed.isEmpty()) return QString();
    log()->warn(("Police CJK sans correspondance Unicode exacte: " + listed.first()).toStdString());
    return listed.first();
}
const QStringList& latin_families()
{
    static const QStringList families = {"Nimbus Sans", "Liberation Sans", "Helvetica"};
    return families;
}

// Returns the name as written in the candidate list, or an empty string when none is installed;
// earlier candidates win.
QString first_available(const QStringList& candidates)
{
    const QStringList installed = QFontDatabase().families();
    for (const QString& family : candidates) {
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    return QString();
}

// Holds the replacement opener. It starts empty, which open_in_viewer() takes as a request for the
// platform's own viewer.
ViewerOpener& viewer_override()
{
    static ViewerOpener opener;
    return opener;
}

// Accepts a decimal comma, so "0,75" counts as above zero. Empty text or text that is not a number
// gives false.
bool number_above_zero(const QVariant& value)
{
    bool ok = false;
    const double number = value.toString().trimmed().replace(',', '.').toDouble(&ok);
    return ok && number > 0;
}

// Not the opposite of number_above_zero(): "0,00" is zero here, while "-0.75", an empty value or a
// word gives false in both.
bool reads_as_zero(const QVariant& value)
{
    bool ok = false;
    const double number = value.toString().trimmed().replace(',', '.').toDouble(&ok);
    return ok && number == 0.0;
}

// The order of the keys decides: with both "sphere" and "s" filled, the value of "sphere" is
// taken. A key that is present but empty does not stop the search.
QString first_non_empty(const QVariantMap& map, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QVariant v = map.value(QString::fromLatin1(key));
        if (!v.isNull() && !v.toString().isEmpty()) return v.toString();
    }
    return QString();
}

// An eye map of the history card's form read into the stored lens.
std::optional<record_store::LensValues> lens_from_map(const QVariantMap& eye_map)
{
    // Only a map without entries means no lens. One with entries but no known key gives a lens
    // with empty fields, which eye_qualifies() refuses later.
    if (eye_map.isEmpty()) return std::nullopt;
    record_store::LensValues lens;
    lens.type = first_non_empty(eye_map, {"type"});
    lens.s = first_non_empty(eye_map, {"sphere", "s", "S"});
    lens.p = first_non_empty(eye_map, {"p", "P"});
    lens.m = first_non_empty(eye_map, {"m", "M"});
    lens.t = first_non_empty(eye_map, {"t", "T"});
    lens.diameter = first_non_empty(eye_map, {"diameter", "Diameter"});
    lens.zo = first_non_empty(eye_map, {"zo", "Zo"});
    return lens;
}

// The two faces used across the page, without a size; sized() makes a copy at the size needed.
struct Fonts {
    QFont regular;
    QFont bold;
};

Fonts choose_fonts(const QString& language)
{
    Fonts fonts;
    QString family;
    bool cjk = false;
    // Chinese text needs a CJK face. If none is found, family stays empty and the Latin choice
    // below applies, so a report is still produced.
    if (language == "zh" && register_chinese_fonts()) {
        family = chinese_family();
        cjk = !family.isEmpty();
    }
    if (family.isEmpty()) family = first_available(latin_families());
    // Last resort when no listed family is installed; Qt's font matching then supplies a
    // substitute.
    if (family.isEmpty()) family = QStringLiteral("Helvetica");
    fonts.regular = QFont(family);
    fonts.regular.setStyleStrategy(QFont::PreferOutline);
    fonts.bold = fonts.regular;
    // The CJK face serves regular and bold text alike.
    if (!cjk) fonts.bold.setBold(true);
    return fonts;
}

// The font is taken by value, so the shared Fonts keep their faces unchanged.
QFont sized(QFont font, double points)
{
    font.setPointSizeF(points);
    return font;
}

// A logo never stops the report: a missing file is skipped silently, and one that cannot be
// decoded is skipped with a warning in the log. The image is stretched to the target rectangle,
// whose proportions should therefore match those of the picture.
void draw_logo(QPainter& painter, const QString& relative, const QRectF& target, const QString& warning_prefix)
{
    const QString path = paths::get_asset_path(relative);
    if (!QFileInfo(path).isFile()) return;
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        log()->warn((warning_prefix + reader.errorString()).toStdString());
        return;
    }
    painter.drawImage(target, image);
}

void draw_logos(QPainter& painter)
{
    draw_logo(painter, kCountryLogo, QRectF(cm(1.5), cm(1.0), cm(2.2), cm(2.2)),
              u8("Impossible de charger le logo Chine: "));
    // Anchored to the bottom right corner: x is 21 - 1.5 - 4 = 15.5 cm and y is 29.7 - 1 - 1.5 =
    // 27.2 cm.
    draw_logo(painter, kProductLogo,
              QRectF(cm(kPageWidthCm - 1.5 - 4.0), cm(kPageHeightCm - 1.0 - 1.5), cm(4.0), cm(1.5)),
              u8("Impossible de charger le logo Cadrelle: "));
}

// What one eye shows, prepared before drawing so that its height can be computed from the number
// of rows. The rows hold only the values, not the title band or the column headings.
struct EyeTable {
    QString title;
    QColor band;
    std::vector<std::pair<QString, QString>> rows;
};

EyeTable eye_table(const QVariantMap& record, bool right_eye)
{
    EyeTable table;
    const QString type = report_lens_type(record);
    table.title = right_eye ? "OD - " + type + " XOV" : "OS - " + type + " XOB";
    table.band = QColor(right_eye ? ink::kLilac : ink::kBlue);
    // The order of the keys is the order of the rows. Empty values get no row, so the tables of
    // the two eyes can differ in height.
    for (const char* key : {"P", "M", "S", "T", "Diameter", "Zo"}) {
        const QString name = QString::fromLatin1(key);
        const QVariant value = record.value(name);
        if (value.isNull() || value.toString().isEmpty()) continue;
        // A T of "0" or "0.00" is left out, in line with report_lens_type(), which adds the T
        // suffix only above zero.
        if (name == "T" && reads_as_zero(value)) continue;
        table.rows.emplace_back(name, value.toString());
    }
    return table;
}

constexpr double kRowHeightPt = 18.0;
constexpr double kCellPaddingPt = 6.0;

// The 2 stands for the title band and the column headings that draw_eye_table() adds. Six values
// give 8 rows of 18 pt, or 1440 units; a new fixed row must be counted here, or what follows will
// overlap the table.
double eye_table_height(const EyeTable& table) { return pt(kRowHeightPt) * (2 + table.rows.size()); }

void draw_eye_table(QPainter& painter, const EyeTable& table, double x, double y, const Fonts& fonts,
                    const translations::Table& texts)
{
    // Each of the two columns is 3 cm wide, so a table takes 6 cm; write_lens_report() relies on
    // that width to centre it.
    const double col = cm(3.0);
    const double row = pt(kRowHeightPt);
    QPen grid(Qt::black);
    grid.setWidthF(pt(1.0));

    // Fill, text and border are drawn in this order so that the fill covers neither of the others.
    // An invalid QColor means no fill, and the empty brush keeps the border rectangle from
    // painting over the text.
    auto cell = [&](const QRectF& rect, const QString& text, const QFont& font, const QColor& fill,
                    const QColor& ink) {
        if (fill.isValid()) painter.fillRect(rect, fill);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(rect.adjusted(pt(kCellPaddingPt), 0, -pt(kCellPaddingPt), 0), Qt::AlignCenter, text);
        painter.setPen(grid);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    };

    const QFont bold = sized(fonts.bold, 10);
    const QFont regular = sized(fonts.regular, 10);
    cell(QRectF(x, y, 2 * col, row), table.title, bold, table.band, Qt::white);
    y += row;
    cell(QRectF(x, y, col, row), tr("Parameter", texts), bold, QColor(ink::kHeaderCells), Qt::black);
    cell(QRectF(x + col, y, col, row), tr("Value", texts), bold, QColor(ink::kHeaderCells), Qt::black);
    y += row;
    for (const auto& [name, value] : table.rows) {
        // Diameter and Zo are words of the report's language; the letters stay.
        const bool word = name == QLatin1String("Diameter") || name == QLatin1String("Zo");
        cell(QRectF(x, y, col, row), word ? tr(name, texts) : name, regular, QColor(), Qt::black);
        cell(QRectF(x + col, y, col, row), value, regular, QColor(), Qt::black);
        y += row;
    }
}

void warn_no_data(const QString& text)
{
    const translations::Table table = get_pdf_translations().first;
    dialog_seam::warning(nullptr, tr(QStringLiteral("No Data"), table), tr(text, table));
}

// Steps shared by both entry points once the records are known: file
// dialog, writing, opening, reporting. Errors are reported by the caller.
void save_and_report(const QString& name_for_file, const QString& patient_name, const QVariantMap& od,
                     const QVariantMap& os, const QString& date_text, const QString& log_prefix)
{
    // The save dialog comes first and an empty path means it was cancelled, so nothing is written
    // or reported. A failure in writing throws past the viewer and the success message.
    const translations::Table table = get_pdf_translations().first;
    const QString path =
        dialog_seam::get_save_file_name(nullptr, tr(QStringLiteral("Save PDF Report"), table),
                                        default_file_name(name_for_file), tr(QStringLiteral("PDF Files"), table) + " (*.pdf)");
    if (path.isEmpty()) return;
    write_lens_report(path, patient_name, od, os, date_text);
    log()->info((log_prefix + path).toStdString());
    // The file is already complete here, so a viewer that does not start is only logged and the
    // success message still follows.
    if (!open_in_viewer(path)) {
        log()->info((u8("PDF créé mais ouverture automatique échouée: ") + u8("le lecteur n'a pas pu être lancé"))
                        .toStdString());
    }
    dialog_seam::information(nullptr, tr(QStringLiteral("PDF Export"), table),
                             tr(u8("✅ PDF exported successfully!"), table) + "\n\n" + tr(QStringLiteral("File:"), table) +
                                 " " + QFileInfo(path).fileName());
}

// The full error goes to the log with the caller's prefix, which tells the two entry points apart;
// the dialog shows the same error under a translated heading.
void report_error(const QString& log_prefix, const QString& error)
{
    log()->error((log_prefix + error).toStdString());
    const translations::Table table = get_pdf_translations().first;
    dialog_seam::critical(nullptr, tr(QStringLiteral("PDF Export Error"), table),
                          tr(QStringLiteral("Error exporting PDF:"), table) + "\n" + error);
}

}  // namespace

// Gives the table and the language code together, since the code also decides the fonts. For a
// language other than zh and en the table is empty and tr() then returns its keys, which are
// English text. A failure to load ends the same way, with the code "en", so the report does not
// depend on the translations.
std::pair<translations::Table, QString> get_pdf_translations()
{
    try {
        const QString language = translations::load_language();
        if (language == "zh" || language == "en") return {translations::get_translations(language), language};
        return {translations::Table(), language};
    } catch (const std::exception& e) {
        log()->warn((u8("Impossible de charger les traductions: ") + QString::fromUtf8(e.what())).toStdString());
        return {translations::Table(), "en"};
    }
}

// Registers nothing itself: it reports whether chinese_family() finds an installed face, and logs
// a warning if not.
bool register_chinese_fonts()
{
    if (!chinese_family().isEmpty()) return true;
    log()->warn(
        (u8("Impossible d'enregistrer les polices chinoises: ") + u8("aucune police CJK installée")).toStdString());
    return false;
}

// A key without a translation is returned as it is, so keys must be readable text.
QString tr(const QString& key, const translations::Table& translations)
{
    const auto it = translations.constFind(key);
    return it == translations.constEnd() ? key : it.value();
}

// Both P and S are needed for an eye to get a table. A missing key reads as empty text, so an
// empty map fails as well.
bool eye_qualifies(const QVariantMap& record)
{
    return !record.value("P").toString().isEmpty() && !record.value("S").toString().isEmpty();
}

// Without a "type" key the name depends on T alone: a T of 0.75 gives "VYR Night T". With the key,
// the stored name is kept and " T" is added for a T above zero, unless it already ends that way,
// so the suffix is not doubled.
QString report_lens_type(const QVariantMap& record)
{
    const bool toric = number_above_zero(record.value("T"));
    if (!record.contains("type")) return toric ? QStringLiteral("VYR Night T") : QStringLiteral("VYR Night");
    QString type = record.value("type").toString();
    if (toric && !type.endsWith(" T")) type += " T";
    return type;
}

// The type is filled in even when the lens has none, so report_lens_type() takes its stored-name
// branch for these records.
QVariantMap record_from_lens(const record_store::LensValues& lens)
{
    using record_store::text;
    const QString type = text(lens.type);
    return {{"P", text(lens.p)},
            {"M", text(lens.m)},
            {"S", text(lens.s)},
            {"T", text(lens.t)},
            {"Diameter", text(lens.diameter)},
            {"Zo", text(lens.zo)},
            {"type", type.isEmpty() ? QStringLiteral("VYR Night") : type}};
}

// An empty map stays an empty record, which eye_qualifies() refuses, rather than one holding just
// the default type.
QVariantMap record_from_history(const QVariantMap& eye_map)
{
    const std::optional<record_store::LensValues> lens = lens_from_map(eye_map);
    return lens ? record_from_lens(*lens) : QVariantMap();
}

// Slashes would be read as folders in the suggested path, so "A/B" starts the name as
// "Cadrelle_A_B_". The time, to the second, keeps successive reports from suggesting the same
// name.
QString default_file_name(const QString& name)
{
    QString safe = name;
    safe.replace('/', '_').replace('\\', '_');
    return "Cadrelle_" + safe + "_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".pdf";
}

void write_lens_report(const QString& output_path, const QString& patient_name, const QVariantMap& od,
                       const QVariantMap& os, const QString& date_text)
{
    const auto [table, language] = get_pdf_translations();
    const Fonts fonts = choose_fonts(language);

    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failure
    // on the way leaves an existing report as it was. File, writer and painter are declared in
    // this order so that each is destroyed before the one it draws on.
    QSaveFile file(output_path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(("Cannot write " + output_path + ": " + file.errorString()).toStdString());

    QPdfWriter writer(&file);
    writer.setResolution(kResolution);
    writer.setTitle(tr("Lens Parameters", table));
    writer.setCreator("Cadrelle Calculate");
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));

    QPainter painter;
    if (!painter.begin(&writer)) {
        file.cancelWriting();
        throw std::runtime_error(("Cannot write " + output_path).toStdString());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    draw_logos(painter);

    const double left = cm(kMarginCm);
    const double width = cm(kPageWidthCm - 2 * kMarginCm);
    // Starts at 4.54 cm, below the country logo, which ends at 1.0 + 2.2 = 3.2 cm.
    double y = cm(kMarginCm) + cm(2.0);

    // Title.
    const QFont title_font = sized(fonts.bold, 20);
    // Measured against the writer, so the height comes in its 720 per inch units; metrics for the
    // screen would be far too small here.
    const double title_height = QFontMetricsF(title_font, &writer).height();
    painter.setFont(title_font);
    painter.setPen(QColor(ink::kLilac));
    painter.drawText(QRectF(left, y, width, title_height), Qt::AlignHCenter | Qt::AlignVCenter,
                     tr("Lens Parameters", table));
    y += title_height + pt(20) + cm(0.5);

    // Wearer and date.
    const QString shown_name = patient_name.isEmpty() ? tr("Not specified", table) : patient_name;
    const QString shown_date =
        date_text.isEmpty() ? QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm") : date_text;
    // Centres a block of 11 cm, 3 for the labels and 8 for the values. The width between margins
    // is 15.92 cm, so it begins 2.46 cm in from the margin, at 5 cm on the sheet.
    const double info_left = left + (width - cm(11.0)) / 2;
    const double row = pt(kRowHeightPt);
    const double pad = pt(kCellPaddingPt);
    painter.setPen(Qt::black);
    const std::pair<QString, QString> info[] = {{tr("Patient:", table), shown_name}, {tr("Date:", table), shown_date}};
    for (const auto& [label, value] : info) {
        painter.setFont(sized(fonts.bold, 10));
        painter.drawText(QRectF(info_left + pad, y, cm(3.0) - 2 * pad, row), Qt::AlignRight | Qt::AlignVCenter, label);
        painter.setFont(sized(fonts.regular, 10));
        painter.drawText(QRectF(info_left + cm(3.0) + pad, y, cm(8.0) - 2 * pad, row), Qt::AlignLeft | Qt::AlignVCenter,
                         value);
        y += row;
    }
    y += cm(1.0);

    // Eye tables, right eye first; two stand side by side in 7 cm columns.
    std::vector<EyeTable> tables;
    // An eye that does not qualify gets no table, and the other one is then centred alone.
    if (eye_qualifies(od)) tables.push_back(eye_table(od, true));
    if (eye_qualifies(os)) tables.push_back(eye_table(os, false));
    if (!tables.empty()) {
        double tallest = 0;
        if (tables.size() == 2) {
            // The 6 cm tables sit 0.5 cm inside their columns. The pair starts at 2.54 + 0.96 =
            // 3.5 cm, which puts the tables at 4 and 11 cm and leaves 4 cm on either side.
            const double outer_left = left + (width - cm(14.0)) / 2;
            for (size_t i = 0; i < 2; ++i) {
                draw_eye_table(painter, tables[i], outer_left + i * cm(7.0) + cm(0.5), y, fonts, table);
                tallest = std::max(tallest, eye_table_height(tables[i]));
            }
        } else {
            draw_eye_table(painter, tables[0], left + (width - cm(6.0)) / 2, y, fonts, table);
            tallest = eye_table_height(tables[0]);
        }
        // The taller table sets where the footer starts, so it clears both.
        y += tallest + cm(1.0);
    }

    // Footer.
    const QFont footer_font = sized(fonts.regular, 10);
    const double line = QFontMetricsF(footer_font, &writer).height() * 1.2;
    painter.setFont(footer_font);
    painter.setPen(QColor(ink::kFooter));
    for (const QString& text : {tr("Report generated automatically by Cadrelle Zozorivov", table),
                                tr(u8("© Cadrelle Laboratory"), table)}) {
        painter.drawText(QRectF(left, y, width, line), Qt::AlignHCenter | Qt::AlignVCenter, text);
        y += line;
    }

    // The painter must end before the commit, since ending it lets the writer finish the PDF;
    // cancelWriting() then discards the temporary file if that fails.
    if (!painter.end()) {
        file.cancelWriting();
        throw std::runtime_error(("Cannot write " + output_path).toStdString());
    }
    if (!file.commit())
        throw std::runtime_error(("Cannot write " + output_path + ": " + file.errorString()).toStdString());
}

// Exports the fitting on screen. It stops before the file dialog when there are no results or when
// they no longer match the fields, and standard exceptions from the later steps end in an error
// box.
void execute_pdf_action(FittingView& view)
{
    const QString log_error_prefix = u8("Erreur lors de l'export PDF : ");
    try {
        const fitting::FittingSession& session = view.session();
        if (!session.has_results()) {
            warn_no_data("No lens parameters to export to PDF.");
            return;
        }
        if (!view.results_match_fields()) return;
        // The report's records are written from the lenses as they stand;
        // they carry no lens type of their own in the title rule.
        const auto record = [](const fitting::EyeFitting& eye) {
            return eye.result ? eye.result->to_map() : QVariantMap();
        };
        const QString name = session.patient_name.trimmed();
        // The empty date makes the report print the current time. An eye without a result is an
        // empty map and so gets no table.
        save_and_report(name, name, record(session.od), record(session.os), QString(), u8("PDF exporté: "));
    } catch (const std::exception& e) {
        report_error(log_error_prefix, QString::fromUtf8(e.what()));
    }
}

// Converts the form's maps to stored lenses and hands over to the other overload, so both kinds of
// caller get the same checks and error handling.
void generate_pdf_from_history(const QString& patient_name, const QVariantMap& od_data, const QVariantMap& os_data,
                               const QString& date_str)
{
    generate_pdf_from_history(patient_name, lens_from_map(od_data), lens_from_map(os_data), date_str);
}

void generate_pdf_from_history(const QString& patient_name, const std::optional<record_store::LensValues>& od_lens,
                               const std::optional<record_store::LensValues>& os_lens, const QString& date_str)
{
    try {
        const QVariantMap od = od_lens ? record_from_lens(*od_lens) : QVariantMap();
        const QVariantMap os = os_lens ? record_from_lens(*os_lens) : QVariantMap();
        // Tested before the file dialog, so the user is not asked for a path when there is nothing
        // to print. One qualifying eye is enough.
        if (!eye_qualifies(od) && !eye_qualifies(os)) {
            warn_no_data("No lens parameters to export to PDF.");
            return;
        }
        QString name_for_file = patient_name.isEmpty() ? QStringLiteral("Patient") : patient_name;
        name_for_file.replace(' ', '_');
        save_and_report(name_for_file, patient_name, od, os, date_str, u8("PDF exporté depuis historique: "));
    } catch (const std::exception& e) {
        report_error(u8("Erreur lors de l'export PDF depuis historique: "), QString::fromUtf8(e.what()));
    }
}

// Returns the opener that was in place so the caller can put it back; passing an empty one
// restores the platform's viewer.
ViewerOpener set_viewer_opener(ViewerOpener opener)
{
    ViewerOpener previous = std::move(viewer_override());
    viewer_override() = std::move(opener);
    return previous;
}

// An installed opener takes precedence and its answer is returned. On Linux and macOS true means
// that the launching process started, not that the document was shown.
bool open_in_viewer(const QString& path)
{
    if (viewer_override()) return viewer_override()(path);
#if defined(Q_OS_LINUX)
    // The viewer gets the path as its one argument; no command interpreter.
    return QProcess::startDetached("xdg-open", {path});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached("open", {path});
#elif defined(Q_OS_WIN)
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#else
    Q_UNUSED(path);
    return true;
#endif
}

}  // namespace pdf_action
