/*
 * Turns spec structs into Topcon MYAH and Menicon XML text, joined by hand so that a test can
 * leave out or spoil any single part. An unset optional drops its element, while an empty string
 * keeps it with no content. Grids the test leaves null are computed from smooth formulas at the
 * size the spec states. myah_xml and menicon_xml return UTF-8 bytes, which write_file can save.
 * Text goes in unescaped, so markup in a value becomes part of the document.
 */
#pragma once
// Builders of small Topcon MYAH and Menicon XML exports for the reader
// tests, carrying chosen keratometry and polar grids.

#include "test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

namespace reader_fixtures_myah {

// Makes missing parent folders, replaces an existing file and throws when it cannot be opened, so
// a test does not go on without its input.
inline void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write fixture");
    f.write(bytes);
}

// Grid text: a line per row, cells separated by tabs.
inline QString grid_text(int rows, int cols, const std::function<QString(int, int)>& cell)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < cols; ++c) cells << cell(r, c);
        lines << cells.join('\t');
    }
    // Separators stand only between cells and lines, so there is no trailing newline, and zero
    // rows give an empty string.
    return lines.join('\n');
}

// A smooth toric cornea: tangential radius 7.5 mm steepening toward the
// edge, so every cell lies inside 5..12 mm.
inline double tangential_radius(int m, int rows, int c, int cols)
{
    // Rows are meridians over a full turn and columns are rings from 0 to 3 mm, so cols must be at
    // least 2. The radius runs from 7.15 to 7.7 mm: on meridian 0 the last ring has 7.5 + 0.2 -
    // 0.15 = 7.55.
    const double theta = 2 * M_PI * m / rows;
    const double r = 3.0 * c / (cols - 1);
    return 7.5 + 0.2 * std::cos(2 * theta) - 0.05 * r;
}

// Numbers are kept as text so that a test can write malformed ones. The rows and cols also set the
// size of the default grids, so changing them resizes both unless the grid text is given.
struct MyahExamSpec {
    QString eye = "Right";
    std::optional<QString> date = QString("14/03/2024 09:26:53");
    std::optional<QString> flat_k = QString("7.80"), steep_k = QString("7.50");
    std::optional<QString> flat_angle = QString("12"), steep_angle = QString("102");
    bool has_data = true;
    bool has_height = true;
    std::optional<QString> rows = QString("16"), cols = QString("8");
    std::optional<QString> missing = std::nullopt;  // MissingDataValue
    QString elevation;                              // default: a smooth surface of rows x cols
    QString tangential_tag = "TangentialCurvature";  // empty: no tangential grid
    QString tangential;                              // default: tangential_radius
};

// Height grows with the square of the column and is the same on every meridian: with 8 columns the
// last cell is 0.01 * 49 = 0.49.
inline QString default_elevation(int rows, int cols)
{
    return grid_text(rows, cols, [&](int, int c) { return QString::number(0.01 * c * c, 'g', 12); });
}

inline QString default_tangential(int rows, int cols)
{
    return grid_text(rows, cols,
                     [&](int m, int c) { return QString::number(tangential_radius(m, rows, c, cols), 'g', 12); });
}

inline QString exam_xml(const MyahExamSpec& s, const QString& exam_tag)
{
    QString x = "  <" + exam_tag + ">\n    <Eye>" + s.eye + "</Eye>\n";
    if (s.date) x += "    <Date>" + *s.date + "</Date>\n";
    if (s.has_data) {
        x += "    <Data>\n";
        // Writes nothing for an unset optional, so each keratometry element can be missing on its
        // own.
        auto item = [&](const char* tag, const std::optional<QString>& v) {
            if (v) x += QString("      <%1>%2</%1>\n").arg(tag, *v);
        };
        item("FlatK", s.flat_k);
        item("SteepK", s.steep_k);
        item("FlatAngle", s.flat_angle);
        item("SteepAngle", s.steep_angle);
        // An absent or non-numeric size counts as 0, which makes the default grids empty; the
        // original text is still what CornealHeight shows.
        const int rows = s.rows ? s.rows->toInt() : 0, cols = s.cols ? s.cols->toInt() : 0;
        if (s.has_height) {
            x += "      <CornealHeight>\n";
            if (s.cols) x += "        <Cols>" + *s.cols + "</Cols>\n";
            if (s.rows) x += "        <Rows>" + *s.rows + "</Rows>\n";
            if (s.missing) x += "        <MissingDataValue>" + *s.missing + "</MissingDataValue>\n";
            // Only a null string selects the default surface, so a test can pass an empty,
            // non-null one to get an empty Data element.
            x += "        <Data>" + (s.elevation.isNull() ? default_elevation(rows, cols) : s.elevation) + "</Data>\n";
            x += "      </CornealHeight>\n";
        }
        // This grid does not depend on has_height. It writes the parsed sizes, so an unset rows
        // shows as 0 here while CornealHeight omits the element.
        if (!s.tangential_tag.isEmpty())
            x += QString("      <%1><Cols>%2</Cols><Rows>%3</Rows><Data>%4</Data></%1>\n")
                     .arg(s.tangential_tag)
                     .arg(cols)
                     .arg(rows)
                     .arg(s.tangential.isNull() ? default_tangential(rows, cols) : s.tangential);
        x += "    </Data>\n";
    }
    return x + "  </" + exam_tag + ">\n";
}

// The root and examination tags can be changed to imitate another document type, and extra is
// added unescaped after the last examination.
struct MyahFileSpec {
    QString root = "TopconCAExportFile";
    bool has_patient = true;
    QString last = "DOE", first = "Jane";
    std::vector<MyahExamSpec> exams{MyahExamSpec{}};
    QString exam_tag = "TopconCAPatientTest";
    QString extra;  // appended inside the root
};

inline QByteArray myah_xml(const MyahFileSpec& f)
{
    QString x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + f.root + ">\n";
    if (f.has_patient)
        x += "  <Patient><LastName>" + f.last + "</LastName><FirstName>" + f.first + "</FirstName></Patient>\n";
    // Examinations keep the order of the list, and an empty list gives a document with at most the
    // patient block and extra.
    for (const auto& e : f.exams) x += exam_xml(e, f.exam_tag);
    x += f.extra;
    x += "</" + f.root + ">\n";
    return x.toUtf8();
}

// ---- Menicon two-eye export

struct MeniconGridSpec {
    // The sizes are separate from the data, so a test can make them disagree or leave one out.
    std::optional<QString> rows, cols;
    QString data;
};

// A list of pairs keeps the grids in writing order and can hold the same name twice, which a map
// could not.
struct MeniconExamSpec {
    std::optional<QString> eye = QString("Right");
    bool has_data = true;
    std::optional<QString> flat_k = QString("7.80"), steep_k = QString("7.65");
    std::optional<QString> flat_angle = QString("175"), steep_angle = QString("85");
    // Grids keyed by element name; a missing key leaves the grid out.
    std::vector<std::pair<QString, MeniconGridSpec>> grids;
};

// The four parallel grids of a polar sampling (meridians x rings), the
// tangential radius given per sample.
inline std::vector<std::pair<QString, MeniconGridSpec>> menicon_grids(int meridians, int rings,
                                                                      const std::function<double(double, double)>& radius_at)
{
    QStringList angle, radius, tangential, axial;
    for (int m = 0; m < meridians; ++m)
        for (int c = 0; c < rings; ++c) {
            // Angles are in radians and radii run evenly from 0.2 to 3.0 mm, so rings must be at
            // least 2; with 8 rings the step is 0.4. All four lists grow together, so entry m *
            // rings + c is the same sample in each.
            const double a = 2 * M_PI * m / meridians, r = 0.2 + 2.8 * c / (rings - 1);
            angle << QString::number(a, 'g', 15);
            radius << QString::number(r, 'g', 15);
            tangential << QString::number(radius_at(a, r), 'g', 15);
            axial << QString::number(radius_at(a, r) + 0.1, 'g', 15);
        }
    // Each grid states the same sizes but puts its values on one line, so a row can be told only
    // by counting cols values.
    auto grid = [&](const QStringList& v) {
        return MeniconGridSpec{QString::number(meridians), QString::number(rings), v.join(' ')};
    };
    return {{"AxialCurvatures", grid(axial)},
            {"TangentialCurvatures", grid(tangential)},
            {"PolarAngle", grid(angle)},
            {"PolarRadius", grid(radius)}};
}

// A ready examination of 24 meridians by 8 rings. With the default base the radii go from 7.43 mm
// (7.7 - 0.15 - 0.12) to 7.842 mm (7.7 + 0.15 - 0.008), and another base shifts them all, which
// lets a test tell two eyes apart.
inline MeniconExamSpec menicon_exam(const QString& eye, double base_radius = 7.7)
{
    MeniconExamSpec e;
    e.eye = eye;
    e.grids = menicon_grids(24, 8, [base_radius](double a, double r) {
        return base_radius + 0.15 * std::cos(2 * a) - 0.04 * r;
    });
    return e;
}

// The patient's name is written once, and each examination gets its own MeniconPatient element in
// list order.
inline QByteArray menicon_xml(const std::vector<MeniconExamSpec>& exams, const QString& root = "MeniconExportation")
{
    QString x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
    x += "  <Patient><LastName>DOE</LastName><FirstName>Jane</FirstName></Patient>\n";
    for (const auto& e : exams) {
        x += "  <MeniconPatient>\n";
        if (e.eye) x += "    <Eye>" + *e.eye + "</Eye>\n";
        if (e.has_data) {
            x += "    <Data>\n";
            auto item = [&](const char* tag, const std::optional<QString>& v) {
                if (v) x += QString("      <%1>%2</%1>\n").arg(tag, *v);
            };
            item("FlatK", e.flat_k);
            item("SteepK", e.steep_k);
            item("FlatAngle", e.flat_angle);
            item("SteepAngle", e.steep_angle);
            // Sizes are optional for each grid, but Data is always written, even when empty.
            for (const auto& [name, g] : e.grids) {
                x += "      <" + name + ">";
                if (g.cols) x += "<Cols>" + *g.cols + "</Cols>";
                if (g.rows) x += "<Rows>" + *g.rows + "</Rows>";
                x += "<Data>" + g.data + "</Data></" + name + ">\n";
            }
            x += "    </Data>\n";
        }
        x += "  </MeniconPatient>\n";
    }
    return (x + "</" + root + ">\n").toUtf8();
}

// Points the system's temporary folder at a private one while alive, so a
// test can count the thumbnails it made while other test processes run.
class PrivateTempFolder {
public:
    // Members are initialised in declaration order, so the folder is created and the old value
    // read before the variable changes. The environment belongs to the whole process, so
    // overlapping objects must be destroyed in reverse order.
    PrivateTempFolder() : previous_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toLocal8Bit()); }
    ~PrivateTempFolder()
    {
        // A null value means the variable was not set before, so it is removed rather than set to
        // an empty path. The folder is deleted after this body, once the variable no longer points
        // to it.
        if (previous_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous_);
    }
    // A copy would restore the variable a second time, so copying is ruled out.
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// ---- damaged copies

// Damaged copies padded with tab-separated, XML-like text.
inline std::vector<QByteArray> damaged_variants(const QByteArray& original, unsigned seed, int per_kind = 100)
{
    return test_support::damaged_variants(original, seed, per_kind, {'\t', '<'});
}

}  // namespace reader_fixtures_myah
