#pragma once
// Reader of one eye of a Topcon MYAH XML export (or of a Menicon export read
// the same way): keratometry, tangential power cloud, the MYAH pivot file
// and a colour thumbnail.

#include "topographes/reader_publish.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "utils/numeric/grid.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace myah_pivot {

// Exports are a few megabytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
// Grid sizes beyond this are not a corneal map (real grids: a few hundred
// meridians of a few dozen rings, 256 x 32 for instance); the cell bound,
// four such grids, keeps an import well under a second.
constexpr int kMaxGridSide = 1024;
constexpr qint64 kMaxGridCells = 32768;

// A reading that cannot go on, with its reason.
class MyahError : public reader_refusal::Refused {
public:
    using Refused::Refused;
};

struct MyahKeratometry {
    double k_flat = 0, k_steep = 0;        // D
    double axis_flat = 0, axis_steep = 0;  // degrees
    double exc_flat = 0, exc_steep = 0;
};

// One eye's examination. Grids are row-major, a row per meridian and a
// column per ring.
struct MyahExam {
    QString patient_name;
    std::optional<QDateTime> capture_date;
    QString eye;  // the code asked for
    MyahKeratometry keratometry;
    int rows = 0, cols = 0;
    std::vector<double> x, y;        // mm
    std::vector<double> elevation;   // mm, NaN where the cell is missing
    std::vector<double> tangential;  // radius of curvature, mm
    bool polar = true;
    int valid_count = 0;  // cells with an elevation
};

// Reads the exam of the eye ("OD" selects "Right", "OS" "Left", anything
// else "Right"). Throws reader_io::FileNotFoundError for a missing file and
// MyahError for anything the file lacks or gets wrong.
MyahExam read_myah_xml(const QString& path, const QString& eye = QStringLiteral("OD"));

// One grid from its text: lines at line feeds, cells at tabs, a cell that is
// not a number reads as 1000000. A grid larger than rows x cols is cut to
// it (with a warning); rows of unequal length throw MyahError.
numeric::Grid parse_data_grid(const QString& text, int rows, int cols);

// The point cloud x, y, z: with curvature the tangential cells with a radius
// strictly between 5 and 12 mm as power 337.5 / radius (D); without, the
// elevation cells that are not missing (mm).
std::array<std::vector<double>, 3> myah_to_cartesian(const MyahExam& exam, bool curvature = true);

// Draws the power map to output_path (PNG) and returns that path. Throws
// MyahError when no map can be drawn or the file cannot be written.
QString generate_topography_thumbnail(const std::vector<double>& x, const std::vector<double>& y,
                                      const std::vector<double>& z, const QString& eye, const QString& output_path);

// Writes the MYAH pivot (UTF-8 JSON, indent 2, replaced atomically) and
// returns its path; makes the output's folder when missing.
QString export_myah_to_pivot(const MyahExam& exam, const QString& output_path, const QString& patient_name,
                             const QString& eye);

// The eye's examination of the file, as read: points (power), keratometry
// and MYAH pivot, the patient's name from the file when not given. Writes,
// draws and prints nothing; a failed read carries its reason.
reader_publish::Reading read_myah(const QString& file_path, const QString& patient_name = QString(),
                                  const QString& eye = QStringLiteral("OD"));

// The importer's entry: one eye of the file, or nothing (the reason printed,
// and left in why). An empty patient name takes the file's; the order
// identifier is unused.
std::optional<reader_result::ReaderUIResult> process_myah_for_ui(
    const QString& file_path, const QString& patient_name = QString(), const QString& order_id = QString(),
    const QString& eye = QStringLiteral("OD"), std::optional<reader_refusal::Reason>* why = nullptr);

// Whether the path is an ".xml" file (any letter case) whose whole document
// parses with the root "TopconCAExportFile" holding a "TopconCAPatientTest"
// child, or "MeniconExportation" holding a "MeniconPatient" one. Throws
// reader_refusal::Refused for a document past the reader's bounds, so that
// an import can say why no type fits.
bool is_myah_export(const QString& path);
// The same for the auto-import scan, which goes on past any file: a
// document past the bounds is not an export (the reason said).
bool is_listed_export(const QString& path);

// What the auto-import scan lists of an export: the patient (the file name
// less extension when the file names nobody), the eyes its tests name (both
// when none does), and the first test date that reads ("dd/MM/yyyy
// HH:mm:ss" or "dd/MM/yyyy").
struct ExportSummary {
    QString name;
    QStringList eyes;
    std::optional<QDateTime> date;
};
// Never fails: an unreadable file gives its name, both eyes and no date (said).
ExportSummary summary_of(const QString& path);

}  // namespace myah_pivot
