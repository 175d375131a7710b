#pragma once
// Reader of TMS-4 export folders: the XREF.dat index, the RAD/ROC text
// matrices, the polar point set, the eye's standard pivot and thumbnail, and
// the entries of the importer and of the differential analysis.
// Every function works on its arguments only, so the index reader can run
// on the auto-import scan's worker thread.

#include "topographes/reader_io.h"
#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tms4_pivot {

using Matrix = std::vector<std::vector<double>>;

// What both index readers return: eye code -> file id, in the order in which
// each eye first appeared, and eye code -> that eye's record.
struct XrefParseResult {
    std::vector<std::pair<QString, QString>> eyes;
    std::map<QString, json_file::Json> infos;

    std::optional<QString> file_id(const QString& eye) const;
    bool has_eye(const QString& eye) const { return file_id(eye).has_value(); }
    // Sets the eye's id and a fresh record; a known eye keeps its place.
    void set_eye(const QString& eye, const QString& id, json_file::Json record);
};

// Three parallel arrays, one entry per cell with a positive radius and power.
struct Tms4PointSet {
    std::vector<double> angles;  // radians
    std::vector<double> rays;    // mm
    std::vector<double> vals;    // D
    size_t size() const { return vals.size(); }
    bool empty() const { return vals.empty(); }
};

// Bounds on the text files of an export, checked while reading. A real
// exam is 256 meridians x 34 rings; the bounds leave a few times that.
constexpr qint64 kMaxXrefBytes = 16 * 1024 * 1024;
constexpr reader_io::TextShape kXrefShape{64 * 1024, 200000};
constexpr qint64 kMaxMatrixBytes = 4 * 1024 * 1024;
constexpr size_t kMaxMatrixRows = 1024;
constexpr size_t kMaxMatrixCols = 128;
constexpr size_t kMaxMatrixCells = 32768;

// The examination's file id, reduced to a bare name: blanks stripped, the
// part after the last backslash or slash, ".TMS" and ".tms" removed, and
// control characters dropped; "." and ".." give an empty id.
QString xref_file_id(const QString& field);

// Path of <prefix><id>.dat in the folder, the name matched exactly or (when
// any_case) with "RAD"/"ROC"/"dat" in any letter case. Nothing when the id is
// empty, the file is missing or it would lie outside the folder.
std::optional<QString> find_matrix_file(const QString& folder, const QString& prefix, const QString& id,
                                        bool any_case);

// The current index reader. Throws reader_refusal::Refused for a missing or
// unreadable file and for a row too short to hold the eye or file column
// that the header names.
XrefParseResult parse_xref(const QString& xref_path);

// Text matrix; when the file's own name contains "roc" (any case) values
// below 20 or above 70 become 0. Throws reader_io::FileNotFoundError for an
// empty or missing path, reader_refusal::Refused for rows of different
// lengths or a matrix beyond the bounds above.
Matrix read_tms4_matrix(const QString& filepath);
// The reading itself, with or without the ROC filter.
Matrix read_matrix_file(const QString& filepath, bool roc_filter);

// Both matrices cut to their common shape (first rows, first columns).
std::pair<Matrix, Matrix> crop_to_common_shape(const Matrix& rad, const Matrix& roc);

// Row i of n at 2*pi*i/n; every cell with RAD > 0 and ROC > 0, row by row.
// Throws std::invalid_argument when the shapes differ.
Tms4PointSet tms4_points_from_matrices(const Matrix& rad, const Matrix& roc);

// Returns its argument: the ROC values are already dioptres.
double mm_to_diopters(double value);

// The eye's standard pivot (the record of infos[eye] gives the patient and
// the keratometry), written to filename (atomically) and returned. Throws
// reader_refusal::Refused when the file cannot be written.
json_file::Json export_to_pivot_json(const QString& eye, const std::vector<double>& angles,
                                     const std::vector<double>& rays, const std::vector<double>& vals,
                                     const std::map<QString, json_file::Json>& infos,
                                     const QString& filename = QStringLiteral("pivot.json"));

// The eye's power map (jet, 30 levels, 10 contour lines) in a new PNG of the
// temporary folder; nothing (with the reason printed) with fewer than 10
// powers between 20 and 80 D or when drawing fails.
std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& angles,
                                                     const std::vector<double>& rays,
                                                     const std::vector<double>& vals, QSize size = QSize(200, 200),
                                                     int dpi = 100);

// One eye of an export as read: its points, its ROC matrix cut to the shape
// it shares with RAD, and its standard pivot's text (empty when it could not
// be built).
struct Tms4Eye {
    QString eye;
    Tms4PointSet points;
    Matrix roc;
    QByteArray pivot;
};

// Why eyes of an export were not read: the whole export's reason (no eye
// could be looked for), else each eye's own.
struct Tms4Refusals {
    std::optional<reader_refusal::Reason> all;
    std::map<QString, reader_refusal::Reason> eyes;

    // Why that eye was not read; nothing when nobody said.
    std::optional<reader_refusal::Reason> of(const QString& eye) const
    {
        const auto it = eyes.find(eye);
        return it != eyes.end() ? std::optional(it->second) : all;
    }
};

// A whole export as read, what the reading had to say, and why eyes were
// not read.
struct Tms4Reading {
    QString xref_path;
    XrefParseResult index;
    std::vector<Tms4Eye> eyes;  // the index's eyes with both matrices and points, in its order
    progress_lines::Diagnostics diagnostics;
    Tms4Refusals refused;
};

// Reads the export of xref_path (without it, the single XREF.dat of the
// working folder), using index when the caller has already read it: the
// index once, each eye's two matrices once. Writes, draws and prints nothing.
Tms4Reading read_tms4(const QString& xref_path, const XrefParseResult* index = nullptr);

// The importer's entry: read_tms4, then every eye read gets a thumbnail;
// writes pivot_<eye>.json in the working folder and a pivot under
// data/pivots. Without xref_path, the single XREF.dat of the working folder.
// Nothing when no eye could be read; refused, when given, learns why each
// eye left out was.
std::optional<reader_result::ReaderUIResult> process_tms4_for_ui(const QString& xref_path = QString(),
                                                                  const QString& patient_name = QString(),
                                                                  const QString& order_id = QString(),
                                                                  Tms4Refusals* refused = nullptr);
// The same for a caller that has already read the index of xref_path.
// With thumbnail_eye, only that eye's thumbnail is drawn (while the pivots
// are built); any other eye gets no image_path and is only checked to have
// points enough for a thumbnail, since one without is left out.
std::optional<reader_result::ReaderUIResult> process_tms4_for_ui(const QString& xref_path, const XrefParseResult& index,
                                                                  const QString& patient_name, const QString& order_id,
                                                                  Tms4Refusals* refused = nullptr,
                                                                  const QString& thumbnail_eye = QString());

// The differential analysis' entry: the eye's pivot written to output_path,
// or nothing (with the reason printed). filepath: the XREF file or its folder.
std::optional<json_file::Json> process_tms4_for_differential_corrected(const QString& filepath,
                                                                       const QString& output_path,
                                                                       const QString& patient_name,
                                                                       const QString& eye);

// Earlier form of that entry, also drawing the thumbnail: {"pivot_path",
// "image_path", "topograph_type": "TMS4", "pivot_data"} or nothing.
std::optional<json_file::Json> process_tms4_for_differential(const QString& filepath, const QString& output_path,
                                                             const QString& patient_name, const QString& eye);

}  // namespace tms4_pivot
