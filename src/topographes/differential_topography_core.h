#pragma once
// Baseline / follow-up differential analysis of corneal topographies: the
// manager that runs the two imports and writes their files, the calculator
// that compares two pivots, the module's own English/Chinese text table, the
// history table in topographies.db, the main-window hooks and the registry
// of topographer configurations.
//
// The figures are drawn by a DifferentialVisualizer subclass that the
// plotting code registers (set_visualizer_factory); without one the imports
// still write every file and return their results, with empty image paths.

#include "utils/json_file.h"
#include "utils/numeric/grid.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QWidget;

namespace differential_topography_core {

using Json = json_file::Json;

// A failure of the analysis that the imports report and the callers show.
class DifferentialError : public std::runtime_error {
public:
    explicit DifferentialError(const QString& message);
    QString message() const { return QString::fromStdString(what()); }
};

// Why a baseline and a follow-up examination could not be compared. Each
// reason has a text of its own in the module's table (comparison_failure_key).
enum class ComparisonFailure {
    BaselineTooFewPoints,  // fewer usable points than a triangulation needs, or all on one line
    FollowupTooFewPoints,
    NoCommonArea,      // the two examinations never overlap inside the analysis disc
    NothingToCompare,  // the baseline holds neither points nor keratometry for the eye
    OtherEye,          // the baseline file describes the other eye
};

// The text-table key of a reason.
QString comparison_failure_key(ComparisonFailure reason);

// The analysis found nothing it could compare: the imports report it and
// write no differential file.
class NotComparableError : public DifferentialError {
public:
    NotComparableError(ComparisonFailure reason, const QString& message);
    ComparisonFailure reason() const { return reason_; }

private:
    ComparisonFailure reason_;
};

// ---- names

// The patient name (or eye) as a file-name part: path separators and the
// characters Windows refuses (\ / : * ? " < > |) become "_", then anything
// that is not a letter, digit, "-" or "_" is dropped and blanks become "_",
// so a name can never leave its folder ("A/B" -> "A_B").
QString safe_file_part(const QString& name);

// ---- figures seam

// Draws the PNG figures of one follow-up import into its images folder. The
// plotting code subclasses it; the dispatch between the two analysis forms
// lives here so every drawer returns the same keys.
class DifferentialVisualizer {
public:
    // Makes the images folder when missing (its parent must exist);
    // throws DifferentialError when it cannot.
    explicit DifferentialVisualizer(const QString& output_dir);
    virtual ~DifferentialVisualizer();
    DifferentialVisualizer(const DifferentialVisualizer&) = delete;
    DifferentialVisualizer& operator=(const DifferentialVisualizer&) = delete;

    QString output_dir() const { return output_dir_; }

    // The all_images map: differential_map, comparison, elevation_diff,
    // statistics for a standard analysis; followup_topography,
    // keratometry_changes, elevation_diff, statistics for a follow-up-only
    // one. Failures of the non-catching figures reach the caller.
    Json generate_differential_visualization(const Json& baseline_data, const Json& followup_data,
                                             const Json& differential_data, const QString& patient_name,
                                             const QString& eye, const QString& timestamp);

    // Each returns the PNG path, or the empty text when nothing was drawn.
    virtual QString _generate_differential_map(const Json& differential_data, const QString& patient_name,
                                               const QString& eye, const QString& timestamp) = 0;
    virtual QString _generate_comparison_view(const Json& baseline_data, const Json& followup_data,
                                              const QString& patient_name, const QString& eye,
                                              const QString& timestamp) = 0;
    virtual QString _generate_elevation_differential(const Json& differential_data, const QString& patient_name,
                                                     const QString& eye, const QString& timestamp) = 0;
    virtual QString _generate_statistics_plot(const Json& differential_data, const QString& patient_name,
                                              const QString& eye, const QString& timestamp) = 0;
    virtual QString _generate_followup_only_visualization(const Json& followup_data, const Json& differential_data,
                                                          const QString& patient_name, const QString& eye,
                                                          const QString& timestamp) = 0;
    virtual QString _generate_keratometry_comparison(const Json& differential_data, const QString& patient_name,
                                                     const QString& eye, const QString& timestamp) = 0;
    // One curvature map of a pivot ("topography_<suffix>_..." files).
    virtual QString generate_single_topography_image(const Json& pivot_data, const QString& patient_name,
                                                     const QString& eye, const QString& timestamp,
                                                     const QString& suffix = QString()) = 0;
    // The baseline preview drawn at the baseline import, into output_dir().
    virtual QString generate_baseline_image(const Json& pivot_data, const QString& patient_name, const QString& eye,
                                            const QString& timestamp) = 0;

private:
    QString output_dir_;
};

// The image keys of an analysis form, in order, each with an empty path:
// what an import returns when no figure could be drawn.
Json empty_all_images(const Json& differential_data);

using VisualizerFactory = std::function<std::unique_ptr<DifferentialVisualizer>(const QString& images_dir)>;
// The process-wide drawer used by managers made without one (empty: none).
void set_visualizer_factory(VisualizerFactory factory);
VisualizerFactory visualizer_factory();

// The report writer (differential pivot, baseline, follow-up, output path)
// -> path written or the empty text; empty until the report code registers.
using ReportGenerator =
    std::function<QString(const Json& differential_data, const Json& baseline, const Json& followup,
                          const QString& output_path)>;
void set_report_generator(ReportGenerator generator);
ReportGenerator report_generator();

// ---- calculator

struct PointArrays {
    std::vector<double> x, y, radius, theta, curvature, elevation;
    size_t size() const { return x.size(); }
};

struct CommonGrid {
    std::vector<double> xs, ys;  // the resolution column and row coordinates
    numeric::Grid x, y;          // resolution x resolution; row i holds ys[i], column j xs[j]
    std::vector<bool> mask;      // row-major; true within analysis_radius of the origin
    double analysis_radius = 0;
    int resolution = 100;

    bool in_mask(int i, int j) const { return mask[static_cast<size_t>(i) * resolution + j]; }
};

struct GridValues {
    numeric::Grid curvature, elevation;  // NaN where undefined
};

class DifferentialCalculator {
public:
    // Points each side needs before the standard analysis can interpolate it.
    static constexpr size_t kMinimumPoints = 3;

    // A DifferentialPivot (both have points) or a FollowupOnlyAnalysis
    // (baseline without points). Throws NotComparableError when the
    // follow-up has no points, either side has too few usable points or the
    // two share no area; DifferentialError for any other failure.
    Json calculate_differential(const Json& baseline_data, const Json& followup_data) const;

    // The points of every pivot form the system writes: a position from
    // radius and theta, else from x and y; the power from curvature, else
    // from z (the importer's {x, y, z} points); elevation 0 when missing.
    // A point without a numeric position or power is left out.
    static PointArrays _points_to_array(const Json& points);
    // A keratometry block with k_flat and k_steep in dioptres: a value below
    // 20 is a radius in mm and becomes 337.5 / r. Other members unchanged.
    static Json keratometry_in_dioptres(const Json& keratometry);
    // Throws DifferentialError for an empty set or a resolution below 2.
    static CommonGrid _create_common_grid(const PointArrays& baseline_array, const PointArrays& followup_array,
                                          int resolution = 100);
    // Clough-Tocher interpolation of one set; NaN outside its hull and the
    // mask. Throws DifferentialError when the set cannot be triangulated.
    static GridValues _interpolate_to_grid(const PointArrays& array_data, const CommonGrid& common_grid);

    Json _create_followup_only_analysis(const Json& baseline_data, const Json& followup_data) const;
    static Json _calculate_keratometry_changes(const Json& baseline_keratometry, const Json& followup_keratometry);
    // Empty map when it cannot be formed.
    static Json _create_virtual_differential(const Json& followup_points, const Json& baseline_keratometry);
    Json _create_differential_pivot(const Json& baseline_data, const Json& followup_data,
                                    const numeric::Grid& curvature_diff, const numeric::Grid& elevation_diff,
                                    const CommonGrid& common_grid) const;
    static Json _calculate_differential_stats(const Json& differential_points);
};

// ---- manager

class TopographyDifferentialManagerCorrected {
public:
    // The device reader: (file, output pivot path, patient name, eye) -> pivot map.
    using PivotFunction = std::function<std::optional<Json>(const QString& file_path, const QString& output_path,
                                                            const QString& patient_name, const QString& eye)>;
    struct TopographConfig {
        QString name;
        QStringList extensions;  // lower case, with the dot
        QString module;          // descriptive only
        QString function;        // descriptive only
        PivotFunction pivot_function;
    };

    // Makes base_dir (relative to the working folder) and its "pivots",
    // "images" and "reports" folders; throws DifferentialError when one
    // cannot be made. Without a factory the registered one is used.
    explicit TopographyDifferentialManagerCorrected(const QString& base_dir = QStringLiteral("data/differential"),
                                                    VisualizerFactory factory = {});

    const std::vector<TopographConfig>& supported_topographs() const { return supported_topographs_; }
    QString base_dir() const { return base_dir_; }
    QString pivots_dir() const { return pivots_dir_; }
    QString images_dir() const { return images_dir_; }
    QString reports_dir() const { return reports_dir_; }

    std::optional<QString> detect_topograph_type(const QString& file_path) const;

    // BaselineImportResult or nothing. Throws DifferentialError
    // "Type de topographe non supporté pour <path>" for an unknown extension.
    std::optional<Json> import_baseline_topography(const QString& file_path, const QString& patient_name,
                                                   const QString& eye);
    // FollowupImportResult or nothing; never throws. A successful import
    // also writes the report of a standard analysis into "reports" (its path
    // under report_path, empty when none was written) and adds the analysis
    // to the differential history under the patient name.
    std::optional<Json> import_followup_topography(const QString& file_path, const QString& patient_name,
                                                   const QString& eye, const QString& baseline_pivot_path);
    // Why the last follow-up import gave nothing (empty after a success), and
    // whether it was because the examinations could not be compared.
    QString last_error() const { return last_error_; }
    std::optional<ComparisonFailure> comparison_failure() const { return comparison_failure_; }

    // The eye's data of a baseline file. A two-eye file (keratometry keyed
    // by eye, points tagged with their eye) gives that eye's part; a
    // single-eye pivot is taken whole, unless it states the other eye.
    static Json _extract_eye_data_from_multi_eye_pivot(const Json& pivot, const QString& eye);
    // "OD"/"OS" as a single-eye pivot states it (metadata, then the header's
    // patient); empty for a two-eye pivot or when it says nothing.
    static QString single_eye_pivot_eye(const Json& pivot);
    // Path of the drawn image, or the empty text; never throws.
    QString _generate_baseline_image(const Json& pivot_data, const QString& patient_name, const QString& eye,
                                     const QString& timestamp);

    // The baseline files a manager on pivots_dir wrote for exactly this
    // patient name and eye, newest first; none for a name that leaves no
    // file-name part. Makes no folder.
    static QStringList baseline_files(const QString& pivots_dir, const QString& patient_name, const QString& eye);

    // "<patient>_<eye>_<kind>_<ts>.json" in the pivots folder.
    QString pivot_file_path(const QString& patient_name, const QString& eye, const QString& kind,
                            const QString& timestamp) const;

private:
    const TopographConfig* config_for(const QString& file_path) const;

    // The report and the history row of a finished analysis; failures are printed.
    QString record_analysis(const Json& differential_data, const Json& baseline_data, const Json& followup_data,
                            const QString& patient_name, const QString& eye, const QString& timestamp);

    QString base_dir_, pivots_dir_, images_dir_, reports_dir_;
    std::vector<TopographConfig> supported_topographs_;
    VisualizerFactory factory_;
    QString last_error_;
    std::optional<ComparisonFailure> comparison_failure_;
};

// ---- texts

// The key's English or Chinese text from the module's table, following the
// saved interface language ("fr" shows English); a key not in the table
// comes back unchanged. Never fails.
QString get_translated_text(const QString& key);
// The language get_translated_text speaks now: "zh" or "en".
QString translated_text_language();
// The keys of the module's table, in its order.
QStringList translated_text_keys();

// ---- history table, main-window hooks

// Adds one row to differential_topographies (made when missing) in db_path
// (default: topographies.db of the data folder). Failures are printed, not raised.
void save_differential_data(const Json& differential_data, const QString& patient_name, const QString& eye,
                            const QString& db_path = QString());
// The rows of that patient and eye, newest first, as maps with id,
// differential_data, baseline_date, followup_date, created_at, statistics;
// empty on any failure.
std::vector<Json> load_differential_history(const QString& patient_name, const QString& eye,
                                            const QString& db_path = QString());
// Shows the curvature-change map in the window's "topo_container_od"/"_os"
// child, when the window has one and a figure drawer is registered. Never
// raises. (Widgets library.)
void show_differential_topography_in_container(QWidget* window, const Json& differential_data, const QString& eye);

// The three operations a main window gains, each taking the window first.
struct MainWindowDifferentialOperations {
    std::function<void(QWidget*, const Json&, const QString&)> show_differential_topography_in_container;
    std::function<void(QWidget*, const Json&, const QString&, const QString&)> save_differential_data;
    std::function<std::vector<Json>(QWidget*, const QString&, const QString&)> load_differential_history;
};
MainWindowDifferentialOperations integrate_with_main_window();  // (Widgets library.)

// ---- topographer registry

class TopographExtensionManager {
public:
    // Throws DifferentialError when module, pivot_function or extensions is
    // missing; a name registered again keeps its place.
    void register_topograph(const QString& name, const Json& config);
    QStringList get_supported_topographs() const;
    std::optional<Json> get_config(const QString& name) const;

private:
    std::vector<std::pair<QString, Json>> topographs_;
};

// Keeps a parent and a manager on the default folders; nothing opens it.
class DifferentialTopographyDialog {
public:
    explicit DifferentialTopographyDialog(QWidget* parent = nullptr);
    ~DifferentialTopographyDialog();
    QWidget* parent() const { return parent_; }
    TopographyDifferentialManagerCorrected& manager() { return *manager_; }
    void show_import_dialog() {}

private:
    QWidget* parent_;
    std::unique_ptr<TopographyDifferentialManagerCorrected> manager_;
};

// Console self-test on synthetic pivots; 0 when the calculation succeeded.
int main_example();

}  // namespace differential_topography_core
