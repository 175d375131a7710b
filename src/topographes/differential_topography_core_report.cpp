// The report of a standard differential analysis, in the interface language: one A4 PDF page
// laid out in points, or the same content as plain text when the PDF
// cannot be written.

#include "topographes/differential_figures.h"

#include "utils/json_file.h"
#include "utils/progress_lines.h"
#include "utils/translations.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <iostream>

namespace differential_topography_core {

namespace {

using progress_lines::say;

// The report's colours, by the names a PDF library knows them under.
namespace ink {
constexpr QRgb kDarkBlue = qRgb(0, 0, 139);        // the title and the statistics' headings
constexpr QRgb kWhiteSmoke = qRgb(245, 245, 245);  // the statistics' heading cells
constexpr QRgb kLightGrey = qRgb(211, 211, 211);   // the patient block's labels
}  // namespace ink

// Yields a null Json both when the map is not an object and when the key is absent, so lookups can
// be nested without checks: a report lacking "metadata" gives null, and asking that null for
// "patient" gives null again.
Json member(const Json& map, const char* key)
{
    if (!map.is_object()) return Json();
    const auto it = map.find(key);
    return it == map.end() ? Json() : *it;
}

// Absent, null and non-numeric values all read as 0.0, and a number held as a string such as "12"
// counts as non-numeric. A caller therefore can't tell a missing statistic from a real zero.
double number(const Json& map, const char* key)
{
    const Json v = member(map, key);
    return v.is_number() ? v.get<double>() : 0.0;
}

// A missing key and an explicit null both show as N/A, while an empty string stays empty. Other
// types are shown as their JSON text, so the number 42 becomes "42".
QString text_of(const Json& map, const char* key)
{
    const Json v = member(map, key);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QStringLiteral("N/A");
    return QString::fromStdString(v.dump());
}

// Uses a point as the decimal separator whatever the locale, so fixed(0.25, 3) is "0.250".
QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// The report's words in the saved interface language; the French setting
// keeps them as written.
QString report_text(const char* source)
{
    const QString text = QString::fromUtf8(source);
    // French has to be handled here because get_translated_text answers with English for it. The
    // French source doubles as the lookup key, so rewording a sentence in this file without
    // changing its key in kTexts would leave it in French for the other languages.
    return translations::load_language() == QLatin1String("fr") ? text : get_translated_text(text);
}

// The six patient rows: label and value.
std::vector<std::pair<QString, QString>> patient_rows(const Json& differential_data)
{
    const Json metadata = member(differential_data, "metadata");
    const Json patient = member(metadata, "patient");
    const Json generated = member(metadata, "generated_date");
    // Ten characters are the length of a yyyy-mm-dd date, so a timestamp in that form loses its
    // time part.
    const QString date = generated.is_string() ? QString::fromStdString(generated.get<std::string>()).left(10)
                                               : QStringLiteral("N/A");
    return {{report_text("Patient:"), text_of(patient, "name")},
            {report_text("Œil:"), text_of(metadata, "eye")},
            {report_text("Date baseline:"), text_of(metadata, "baseline_date")},
            {report_text("Date suivi:"), text_of(metadata, "followup_date")},
            {report_text("Type topographe:"), text_of(metadata, "topograph_type")},
            {report_text("Date analyse:"), date}};
}

// These labels and kStatSuffixes run in parallel: index 1 pairs "Écart-type" with "_std". A new
// statistic needs an entry at the same index in both, and the loops that stop at 5 must grow with
// them. Each label is also a key of the text table.
const char* const kStatLabels[] = {"Changement moyen", "Écart-type", "Maximum", "Minimum", "Amplitude"};
const char* const kStatSuffixes[] = {"_mean", "_std", "_max", "_min", "_range"};

// Builds the key from its two halves, so "curvature_change" with row 3 reads
// "curvature_change_min". The row indexes the suffix array directly and must be 0 to 4.
double stat(const Json& stats, const char* prefix, int row)
{
    const std::string key = std::string(prefix) + kStatSuffixes[row];
    return number(stats, key.c_str());
}

// ---- PDF painting, in points on an A4 page

class PdfPage {
public:
    // Keeps references only, so the writer and painter must outlive the page, and the painter must
    // already have begun on the writer before anything is measured or drawn.
    PdfPage(QPdfWriter& writer, QPainter& painter) : writer_(writer), p_(painter) {}

    static QFont helvetica(double pt, bool bold = false)
    {
        QFont f(QStringLiteral("Helvetica"));
        f.setPointSizeF(pt);
        f.setBold(bold);
        return f;
    }

    // Only moves the cursor, at 72 points to the inch (0.2 gives 14.4). Crossing the bottom margin
    // here has no effect until the next block asks make_room for space.
    void space(double inches) { y_ += inches * 72; }

    void paragraph(const QString& text, const QFont& font, const QColor& colour = Qt::black,
                   int align = Qt::AlignLeft, double space_before = 0, double space_after = 6)
    {
        y_ += space_before;
        p_.setFont(font);
        p_.setPen(colour);
        // The height of 1000 merely gives the wrapped text room to be measured; the height really
        // used comes back from boundingRect.
        const QRectF box(kMargin, y_, kWidth, 1000);
        const QRectF used = p_.boundingRect(box, align | Qt::TextWordWrap, text);
        // Must sit between measuring and drawing: it needs the measured height and may reset y_,
        // which is why the drawing rectangle is built afresh from y_ instead of reusing the
        // measured one.
        make_room(used.height());
        p_.drawText(QRectF(kMargin, y_, kWidth, used.height()), align | Qt::TextWordWrap, text);
        y_ += used.height() + space_after;
    }

    // The defaults let a plain cell be written as its text alone. A transparent background means
    // that no fill is painted.
    struct Cell {
        QString text;
        bool bold = false;
        QColor background = Qt::transparent;
        QColor colour = Qt::black;
    };

    // A centred table of fixed column widths (inches) with a 1-point grid.
    void table(const std::vector<std::vector<Cell>>& rows, const std::vector<double>& widths_in, int align)
    {
        double total = 0;
        for (double w : widths_in) total += w * 72;
        // Centres the table between the margins. Columns of 2 and 3 inches total 360 points, so
        // the left edge is 72 + (451 - 360) / 2 = 117.5.
        const double left = kMargin + (kWidth - total) / 2;
        // Has to precede fontMetrics, which reports on the painter's current font. The row height
        // is then one text line plus 3 points above and 12 below, matching the padding used when
        // the text is drawn; cell text is not wrapped.
        p_.setFont(helvetica(10));
        const double height = p_.fontMetrics().height() + 3 + 12;
        for (const auto& row : rows) {
            // Space is claimed row by row, so a long table can break between two rows but not
            // inside one. The heading row is not repeated on the new page.
            make_room(height);
            double x = left;
            for (size_t c = 0; c < row.size(); ++c) {
                const QRectF cell(x, y_, widths_in[c] * 72, height);
                // The fill comes first, since painting it later would cover the border and the
                // text. The pen is set again for each border because the previous cell left its
                // text colour in it.
                if (row[c].background != Qt::transparent) p_.fillRect(cell, row[c].background);
                p_.setPen(QPen(Qt::black, 1));
                p_.drawRect(cell);
                p_.setFont(helvetica(10, row[c].bold));
                p_.setPen(row[c].colour);
                // 6 points of padding, 12 points of space below the text.
                p_.drawText(cell.adjusted(6, 3, -6, -12), align | Qt::AlignVCenter, row[c].text);
                x += widths_in[c] * 72;
            }
            y_ += height;
        }
    }

private:
    // Flows onto a new page when the next block would cross the bottom margin.
    void make_room(double height)
    {
        // The limit is 842 - 72 = 770: a block of 30 points at y 750 would end at 780 and moves to
        // a new page. When the cursor is still at the top margin no page is added, because a fresh
        // one would offer no more room and would leave a blank page behind.
        if (y_ + height <= 842.0 - kMargin || y_ <= kMargin) return;
        writer_.newPage();
        y_ = kMargin;
    }

    static constexpr double kMargin = 72;
    // An A4 page is 595 points wide, which leaves 451 between the margins.
    static constexpr double kWidth = 595.0 - 2 * 72;
    QPdfWriter& writer_;
    QPainter& p_;
    // Top edge of the next block, growing downwards. It starts at the same value as kMargin.
    double y_ = 72;
};

// The PDF is built in memory and written in one piece, so a failure never
// leaves half a report behind.
void write_pdf(const Json& differential_data, const QString& output_path)
{
    // Declared before the writer and painter so that it is destroyed after them, as both write
    // into it.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // PdfPage applies its own 72-point margins, so the writer's are zero; otherwise the two would
    // add up and the text would shift.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    // At 72 dots per inch one painter unit equals one point, which the constants of PdfPage and
    // its 842-point page height rely on.
    writer.setResolution(72);
    writer.setTitle(report_text("RAPPORT D'ANALYSE TOPOGRAPHIQUE DIFFÉRENTIELLE"));
    QPainter painter;
    if (!painter.begin(&writer))
        throw DifferentialError(QStringLiteral("impossible d'écrire ") + output_path);
    PdfPage page(writer, painter);
    const QColor dark_blue(ink::kDarkBlue);
    page.paragraph(report_text("RAPPORT D'ANALYSE TOPOGRAPHIQUE DIFFÉRENTIELLE"), PdfPage::helvetica(18, true),
                   dark_blue, Qt::AlignHCenter);
    page.space(0.2);

    std::vector<std::vector<PdfPage::Cell>> patient;
    for (const auto& [label, value] : patient_rows(differential_data))
        patient.push_back({{label, false, QColor(ink::kLightGrey)}, {value}});
    // Five inches in total, like the statistics table below, so the outer edges of both tables
    // line up.
    page.table(patient, {2, 3}, Qt::AlignLeft);
    page.space(0.3);

    page.paragraph(report_text("RÉSUMÉ STATISTIQUE"), PdfPage::helvetica(14, true), Qt::black, Qt::AlignLeft, 10);
    const Json stats = member(differential_data, "statistics");
    std::vector<std::vector<PdfPage::Cell>> rows;
    const QColor smoke(ink::kWhiteSmoke);
    rows.push_back({{report_text("Paramètre"), true, dark_blue, smoke},
                    {report_text("Courbure (D)"), true, dark_blue, smoke},
                    {report_text("Élévation (mm)"), true, dark_blue, smoke}});
    for (int r = 0; r < 5; ++r)
        rows.push_back({{report_text(kStatLabels[r])},
                        {fixed(stat(stats, "curvature_change", r), 3)},
                        {fixed(stat(stats, "elevation_change", r), 3)}});
    // The count is not split by curvature and elevation, so the third cell stays empty to complete
    // the grid. Rounding to an integer prints 1234.0 as "1234".
    rows.push_back({{report_text("Points analysés")},
                    {QString::number(static_cast<long long>(std::llround(number(stats, "total_points"))))},
                    {QString()}});
    page.table(rows, {2, 1.5, 1.5}, Qt::AlignHCenter);
    page.space(0.3);

    page.paragraph(report_text("INTERPRÉTATION CLINIQUE"), PdfPage::helvetica(14, true), Qt::black, Qt::AlignLeft,
                   10);
    page.paragraph(report_interpretation(stats), PdfPage::helvetica(10));
    page.space(0.2);
    const QStringList recommendations = report_recommendations(stats);
    // With no recommendation the heading is left out too.
    if (!recommendations.isEmpty()) {
        page.paragraph(report_text("RECOMMANDATIONS:"), PdfPage::helvetica(12, true), Qt::black, Qt::AlignLeft, 8);
        for (const QString& r : recommendations) page.paragraph(r, PdfPage::helvetica(10));
    }
    // end() completes the document in the buffer, so it has to run before the data is examined or
    // saved; the order of the two conditions matters.
    if (!painter.end() || buffer.data().isEmpty())
        throw DifferentialError(QStringLiteral("PDF incomplet : ") + output_path);
    QString error;
    if (!json_file::write_file_atomic(output_path, buffer.data(), 0644, &error))
        throw DifferentialError(QStringLiteral("impossible d'écrire ") + output_path + " : " + error);
}

}  // namespace

// The bounds are strict, so a mean of exactly 0.25 or 0.5, in either direction, falls into the
// moderate case: -0.3 is moderate, -0.6 a significant decrease. A missing mean reads as 0 and is
// described as a small change.
QString report_interpretation(const Json& statistics)
{
    const double m = number(statistics, "curvature_change_mean");
    const double s = number(statistics, "curvature_change_std");
    QString text;
    if (std::abs(m) < 0.25)
        text = report_text("Changement de courbure faible, indicating une stabilisation cornéenne.");
    else if (m > 0.5)
        text = report_text("Augmentation significative de la courbure, possiblement liée à l'effet du remodelage.");
    else if (m < -0.5)
        text = report_text("Diminution significative de la courbure, effet d'aplanissement observé.");
    else
        text = report_text("Changement de courbure modéré, évolution dans les limites attendues.");
    // The sentence is appended to whichever text was chosen above. Its leading space separates the
    // two sentences and belongs to the lookup key.
    if (s > 1.0) text += report_text(" La variabilité importante suggère des zones de changement hétérogènes.");
    return text;
}

// The three tests are independent, so the list holds none to three entries: a mean of -1.2, a
// deviation of 1.6 and 800 points produce all of them. Missing statistics read as 0, which yields
// only the advice on measurement quality.
QStringList report_recommendations(const Json& statistics)
{
    QStringList out;
    if (std::abs(number(statistics, "curvature_change_mean")) > 1.0)
        out << report_text("• Surveillance rapprochée recommandée en raison des changements importants");
    if (number(statistics, "curvature_change_std") > 1.5)
        out << report_text("• Analyse des zones de forte variation pour optimisation du traitement");
    if (number(statistics, "total_points") < 1000)
        out << report_text("• Qualité de mesure à améliorer pour une analyse plus précise");
    return out;
}

QString _generate_text_report(const Json& differential_data, const Json& /*baseline*/, const Json& /*followup*/,
                              const QString& output_path)
{
    QString path = output_path;
    // "report.pdf" becomes "report.txt", so plain text is not stored under a PDF name. A path with
    // another ending is used as it stands.
    if (path.endsWith(QStringLiteral(".pdf"))) path = path.left(path.size() - 4) + QStringLiteral(".txt");
    QStringList lines;
    const QString rule(80, '=');
    lines << rule << report_text("RAPPORT D'ANALYSE TOPOGRAPHIQUE DIFFÉRENTIELLE") << rule << QString();
    lines << report_text("INFORMATIONS PATIENT") << QString(30, '-');
    for (const auto& [label, value] : patient_rows(differential_data)) lines << label + " " + value;
    lines << QString();
    const Json stats = member(differential_data, "statistics");
    lines << report_text("RÉSUMÉ STATISTIQUE") << QString(30, '-');
    // Ties each heading to the key prefix that stat() expects and to the unit printed after the
    // values.
    const struct {
        const char* heading;
        const char* prefix;
        const char* unit;
    } blocks[] = {{"COURBURE (D):", "curvature_change", " D"}, {"ÉLÉVATION (mm):", "elevation_change", " mm"}};
    for (const auto& b : blocks) {
        lines << report_text(b.heading);
        for (int r = 0; r < 5; ++r)
            lines << QStringLiteral("  ") + report_text(kStatLabels[r]) + ": " + fixed(stat(stats, b.prefix, r), 3) +
                         QString::fromUtf8(b.unit);
        lines << QString();
    }
    lines << report_text("Points analysés") + QStringLiteral(": ") +
                 QString::number(static_cast<long long>(std::llround(number(stats, "total_points"))));
    lines << QString();
    const Json points = member(differential_data, "points");
    if (points.is_array() && !points.empty()) {
        lines << report_text("ÉCHANTILLON DE POINTS ANALYSÉS") << QString(40, '-');
        lines << QStringLiteral("X(mm)\tY(mm)\tΔCurv(D)\tΔElev(mm)") << QString(40, '-');
        // Samples evenly: 1000 points give a step of 50 and 20 lines, 50 points a step of 2 and 25
        // lines. Below 20 points the division gives 0, and the minimum of 1 keeps the loop
        // advancing so that every point is listed.
        const size_t step = std::max<size_t>(1, points.size() / 20);
        for (size_t i = 0; i < points.size(); i += step) {
            const Json& p = points[i];
            lines << fixed(number(p, "x"), 2) + "\t" + fixed(number(p, "y"), 2) + "\t" +
                         fixed(number(p, "curvature_change"), 3) + "\t" + fixed(number(p, "elevation_change"), 3);
        }
    }
    QString error;
    if (!json_file::write_file_atomic(path, (lines.join('\n') + '\n').toUtf8(), 0644, &error)) {
        say(QStringLiteral("❌ Erreur génération rapport texte : ") + error);
        // An empty path is the caller's sign that no text report was written.
        return QString();
    }
    say(QStringLiteral("✅ Rapport texte généré : ") + path);
    return path;
}

// The returned path tells which form was produced: output_path for the PDF, the text report's path
// after a PDF failure, or an empty string when the text could not be written either.
QString generate_differential_report(const Json& differential_data, const Json& baseline, const Json& followup,
                                     const QString& output_path)
{
    try {
        write_pdf(differential_data, output_path);
        say(QStringLiteral("✅ Rapport PDF généré : ") + output_path);
        return output_path;
    } catch (const std::exception& e) {
        // The failure is only reported here; control then falls through to the text report below
        // instead of reaching the caller.
        say(QStringLiteral("❌ Erreur génération rapport PDF : ") + QString::fromUtf8(e.what()));
    }
    return _generate_text_report(differential_data, baseline, followup, output_path);
}

}  // namespace differential_topography_core
