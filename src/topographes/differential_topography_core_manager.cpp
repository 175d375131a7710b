// The two imports of the differential analysis (baseline and follow-up), the
// files they write under data/differential, and the seam through which the
// figures are drawn.

#include "topographes/differential_topography_core.h"

#include "topographes/standard_pivot.h"
#include "topographes/topographer_registry.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <iostream>
#include <mutex>

namespace differential_topography_core {

namespace {

using progress_lines::say;

// One mutex guards both slots below. As a local static it is built on first use, so registration
// works even from another file's static initialisation, whatever the order.
std::mutex& plugin_mutex()
{
    static std::mutex m;
    return m;
}

// Holds an empty function until set_visualizer_factory fills it. The reference is to shared state:
// use it only with plugin_mutex held.
VisualizerFactory& factory_slot()
{
    static VisualizerFactory f;
    return f;
}

// Same rule as factory_slot: empty until set, and touched only under plugin_mutex.
ReportGenerator& report_slot()
{
    static ReportGenerator g;
    return g;
}

// Returns the member, or a shared empty object when the map, the key or the type is wrong, so
// nested lookups can be chained without tests. The reference points into map, which must therefore
// outlive it; do not pass a temporary.
const Json& object_at(const Json& map, const char* key)
{
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : empty;
}

// A two-eye pivot keys its keratometry by eye or tags its points with their eye.
bool is_multi_eye(const Json& pivot)
{
    // One eye's key is enough: a block holding only "OD" already counts as keyed by eye.
    const Json& keratometry = object_at(object_at(pivot, "header"), "keratometry");
    if (keratometry.contains("OD") || keratometry.contains("OS")) return true;
    const auto points = pivot.is_object() ? pivot.find("points") : pivot.end();
    if (!pivot.is_object() || points == pivot.end() || !points->is_array()) return false;
    // A single tagged point decides, whatever the value of its tag.
    for (const Json& p : *points)
        if (p.is_object() && p.contains("eye")) return true;
    return false;
}

// A missing header or analysis_type compares as null and gives false, so an analysis counts as
// standard unless it is marked otherwise.
bool is_followup_only(const Json& differential_data)
{
    return object_at(differential_data, "header").value("analysis_type", Json()) == "followup_only";
}

// Missing statistics and an empty block look the same here, and the follow-up import relies on
// that to refuse a comparison with nothing in it.
const Json& statistics_of(const Json& differential_data) { return object_at(differential_data, "statistics"); }

// The wearer's name on the analysis (its files and history row carry it too),
// and the device when the baseline did not name one.
void name_analysis(Json& differential_data, const QString& patient_name, const QString& device)
{
    // The two kinds keep the patient in different places: the header for a follow-up-only
    // analysis, the metadata for a standard one.
    if (is_followup_only(differential_data)) {
        Json& header = differential_data["header"];
        // On a non-const object, operator[] inserts null for a missing key, so this one test
        // covers a patient that is absent, null or of the wrong type. An empty patient_name then
        // leaves any name already present.
        if (!header["patient"].is_object()) header["patient"] = Json::object();
        if (!patient_name.isEmpty()) header["patient"]["name"] = patient_name.toStdString();
        return;
    }
    Json& metadata = differential_data["metadata"];
    if (!metadata["patient"].is_object()) metadata["patient"] = Json::object();
    if (!patient_name.isEmpty()) metadata["patient"]["name"] = patient_name.toStdString();
    // Must follow the lines above: they turn a null metadata into an object, and value() throws on
    // null. A device already named by the analysis is kept.
    if (metadata.value("topograph_type", Json("")) == "") metadata["topograph_type"] = device.toStdString();
}

QString unsupported_message(const QString& file_path)
{
    return QStringLiteral("Type de topographe non supporté pour ") + file_path;
}

// Makes the folder with its parents; the system's reason when it cannot.
void make_folder(const QString& path)
{
    const QFileInfo info(path);
    // Tested first so that a plain file of the same name gets its own message. mkpath succeeds on
    // a folder that already exists, so repeated calls do no harm.
    if (info.exists() && !info.isDir())
        throw DifferentialError(QStringLiteral("Impossible de créer le dossier %1 : un fichier porte ce nom").arg(path));
    if (!QDir().mkpath(path)) throw DifferentialError(QStringLiteral("Impossible de créer le dossier %1").arg(path));
}

}  // namespace

// ---- names

QString safe_file_part(const QString& name)
{
    QString replaced = name;
    // Path separators and the characters Windows forbids each become an underscore, so "A/B:C"
    // reaches clean_name as "A_B_C" and cannot lead into a subfolder. Files are both written and
    // searched through this function: a change here can leave earlier baselines unfound.
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) replaced.replace(c, QLatin1Char('_'));
    return standard_pivot::clean_name(replaced);
}

// ---- figures seam

DifferentialVisualizer::DifferentialVisualizer(const QString& output_dir) : output_dir_(output_dir)
{
    // Accepts an existing folder. Otherwise mkdir makes one level only, so the parent must exist,
    // unlike make_folder, which makes the parents too.
    const QFileInfo info(output_dir);
    if (info.isDir()) return;
    if (info.exists() || !QDir().mkdir(output_dir))
        throw DifferentialError(QStringLiteral("Impossible de créer le dossier d'images %1").arg(output_dir));
}

DifferentialVisualizer::~DifferentialVisualizer() = default;

// Returns one entry per figure, four in either case, with the figure's path as a string. The hooks
// run in turn and an exception from one ends the whole set. The keys must stay the same as in
// empty_all_images, which replaces this result when there is no factory.
Json DifferentialVisualizer::generate_differential_visualization(const Json& baseline_data, const Json& followup_data,
                                                                 const Json& differential_data,
                                                                 const QString& patient_name, const QString& eye,
                                                                 const QString& timestamp)
{
    Json images = Json::object();
    if (is_followup_only(differential_data)) {
        images["followup_topography"] =
            _generate_followup_only_visualization(followup_data, differential_data, patient_name, eye, timestamp)
                .toStdString();
        images["keratometry_changes"] =
            _generate_keratometry_comparison(differential_data, patient_name, eye, timestamp).toStdString();
    } else {
        images["differential_map"] =
            _generate_differential_map(differential_data, patient_name, eye, timestamp).toStdString();
        images["comparison"] =
            _generate_comparison_view(baseline_data, followup_data, patient_name, eye, timestamp).toStdString();
    }
    images["elevation_diff"] =
        _generate_elevation_differential(differential_data, patient_name, eye, timestamp).toStdString();
    images["statistics"] = _generate_statistics_plot(differential_data, patient_name, eye, timestamp).toStdString();
    return images;
}

// Gives the same keys as generate_differential_visualization with empty paths, so a reader of the
// result can look up the same names whether or not figures were drawn.
Json empty_all_images(const Json& differential_data)
{
    Json images = Json::object();
    if (is_followup_only(differential_data)) {
        images["followup_topography"] = "";
        images["keratometry_changes"] = "";
    } else {
        images["differential_map"] = "";
        images["comparison"] = "";
    }
    images["elevation_diff"] = "";
    images["statistics"] = "";
    return images;
}

// Replaces the previous factory; an empty one removes it. Managers already built keep the copy
// they took in their constructor.
void set_visualizer_factory(VisualizerFactory factory)
{
    std::lock_guard<std::mutex> lock(plugin_mutex());
    factory_slot() = std::move(factory);
}

// The copy is made under the lock, so the caller can run it without holding the mutex while
// another thread registers a new one.
VisualizerFactory visualizer_factory()
{
    std::lock_guard<std::mutex> lock(plugin_mutex());
    return factory_slot();
}

// Takes effect for existing managers too, because record_analysis asks for the generator at each
// call instead of keeping a copy.
void set_report_generator(ReportGenerator generator)
{
    std::lock_guard<std::mutex> lock(plugin_mutex());
    report_slot() = std::move(generator);
}

ReportGenerator report_generator()
{
    std::lock_guard<std::mutex> lock(plugin_mutex());
    return report_slot();
}

// ---- manager

TopographyDifferentialManagerCorrected::TopographyDifferentialManagerCorrected(const QString& base_dir,
                                                                               VisualizerFactory factory)
    : factory_(factory ? std::move(factory) : visualizer_factory())
{
    // Made absolute once, so the stored folders and the paths in the results stay right if the
    // working directory changes later.
    base_dir_ = QDir(base_dir).absolutePath();
    pivots_dir_ = base_dir_ + "/pivots";
    images_dir_ = base_dir_ + "/images";
    reports_dir_ = base_dir_ + "/reports";
    make_folder(base_dir_);
    for (const QString& d : {pivots_dir_, images_dir_, reports_dir_}) make_folder(d);

    // Only devices with a differential section are taken. The registry's order is kept, and it
    // matters: config_for stops at the first device that matches.
    for (const topographer_registry::Topographer& device : topographer_registry::topographers())
        if (device.differential)
            supported_topographs_.push_back({device.id, device.differential->extensions, device.differential->module,
                                             device.differential->function, device.differential->pivot});
}

// Chooses by extension alone, without opening the file. If two devices claim the same extension,
// the first one wins. The pointer refers to an element of supported_topographs_, so it is valid
// only while the manager lives and that list is unchanged.
const TopographyDifferentialManagerCorrected::TopographConfig* TopographyDifferentialManagerCorrected::config_for(
    const QString& file_path) const
{
    const QString name = QFileInfo(file_path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot alone (".dat") is a hidden file's name, not an extension.
    if (dot <= 0) return nullptr;
    // The extension keeps its dot and is lowered: "SCAN.DAT" gives ".dat" and "a.b.csv" gives
    // ".csv". The configured extensions must be written the same way to match.
    const QString ext = name.mid(dot).toLower();
    for (const auto& config : supported_topographs_)
        if (config.extensions.contains(ext)) return &config;
    return nullptr;
}

std::optional<QString> TopographyDifferentialManagerCorrected::detect_topograph_type(const QString& file_path) const
{
    const TopographConfig* config = config_for(file_path);
    if (!config) return std::nullopt;
    return config->name;
}

// Builds <patient>_<eye>_<kind>_<timestamp>.json. baseline_files takes this shape apart again, so
// a change to the order of the parts or to the underscores must be made in both.
QString TopographyDifferentialManagerCorrected::pivot_file_path(const QString& patient_name, const QString& eye,
                                                                const QString& kind, const QString& timestamp) const
{
    return json_file::free_path(pivots_dir_ + "/" + safe_file_part(patient_name) + "_" +
                                           safe_file_part(eye) + "_" + kind + "_" + timestamp + ".json");
}

// Lists the baselines of one patient and eye as absolute paths, newest first. A missing folder or
// no match gives an empty list.
QStringList TopographyDifferentialManagerCorrected::baseline_files(const QString& pivots_dir,
                                                                   const QString& patient_name, const QString& eye)
{
    const QString name = safe_file_part(patient_name);
    // Without a name the prefix would start with an underscore and would pick up files written for
    // an unnamed patient.
    if (name.isEmpty()) return {};
    const QString prefix = name + "_" + safe_file_part(eye) + "_baseline_";
    // A second file of the same second has "_2", "_3"... after the stamp.
    static const QRegularExpression stamp(QStringLiteral("^(\\d{8}_\\d{6})(?:_(\\d{1,4}))?$"));
    struct Found {
        QString stamp;
        int number;
        QDateTime modified;
        QString path;
    };
    std::vector<Found> found;
    // The prefix alone would also take "<patient>_<eye>_baseline_x_<ts>": the rest must be the stamp.
    for (const QFileInfo& info : QDir(pivots_dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString base = info.completeBaseName();
        if (!base.startsWith(prefix)) continue;
        const auto m = stamp.match(base.mid(prefix.size()));
        if (!m.hasMatch()) continue;
        // A file without a suffix counts as number 1, so "20240101_093000_2" ranks as later than
        // "20240101_093000".
        found.push_back({m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(), info.lastModified(),
                         info.absoluteFilePath()});
    }
    // Stamps have a fixed width, so comparing them as text follows time. Numbers are compared as
    // integers, which puts 10 after 9. The modification time decides only when both agree, as for
    // a bare stamp and the same stamp with "_1".
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.stamp != b.stamp) return a.stamp > b.stamp;
        return a.number != b.number ? a.number > b.number : a.modified > b.modified;
    });
    QStringList paths;
    for (const Found& f : found) paths << f.path;
    return paths;
}

// An unsupported extension throws DifferentialError, because that test stands outside the try. A
// reader that fails or yields no object gives nullopt and a console line, so callers must handle
// both.
std::optional<Json> TopographyDifferentialManagerCorrected::import_baseline_topography(const QString& file_path,
                                                                                      const QString& patient_name,
                                                                                      const QString& eye)
{
    const TopographConfig* config = config_for(file_path);
    if (!config) throw DifferentialError(unsupported_message(file_path));

    // One stamp serves the pivot, the image and the result, which lets them be matched afterwards.
    const QString ts = standard_pivot::stamp();
    // Chosen before the reading because the device's pivot function receives it as an argument;
    // the same path is then reported in the result.
    const QString pivot_path = pivot_file_path(patient_name, eye, QStringLiteral("baseline"), ts);
    say(QStringLiteral("📥 Import de la topographie de base (%1) : %2").arg(config->name, file_path));
    std::optional<Json> pivot;
    try {
        pivot = config->pivot_function(file_path, pivot_path, patient_name, eye);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur lecture topographie de base : ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    if (!pivot || !pivot->is_object()) {
        say(QStringLiteral("❌ Échec de l'import de la topographie de base"));
        return std::nullopt;
    }

    const Json points = pivot->contains("points") && (*pivot)["points"].is_array() ? (*pivot)["points"]
                                                                                    : Json::array();
    const auto point_count = static_cast<int64_t>(points.size());
    QString image_path;
    // A pivot without points is still a successful import: it skips the drawing and reports an
    // empty image path and a count of 0.
    if (point_count == 0)
        say(QStringLiteral("⚠️ Aucun point dans le pivot de base"));
    else
        image_path = _generate_baseline_image(*pivot, patient_name, eye, ts);

    Json result = Json::object();
    result["pivot_data"] = *pivot;
    result["pivot_path"] = pivot_path.toStdString();
    // Empty when there were no points, no factory or a failed drawing.
    result["image_path"] = image_path.toStdString();
    result["topograph_type"] = config->name.toStdString();
    result["timestamp"] = ts.toStdString();
    result["is_baseline"] = true;
    result["point_count"] = point_count;
    say(QStringLiteral("✅ Topographie de base importée : %1 points").arg(point_count));
    return result;
}

// Checks and reads the baseline, reads the follow-up, compares, draws, writes the differential
// file, then records history and report. An exception on the way ends in nullopt with its text in
// last_error_, including the unsupported extension that the baseline import throws.
std::optional<Json> TopographyDifferentialManagerCorrected::import_followup_topography(
    const QString& file_path, const QString& patient_name, const QString& eye, const QString& baseline_pivot_path)
{
    // Both are cleared first so that a caller cannot take an earlier import's failure for this
    // one's. comparison_failure_ is set again only when the two examinations cannot be compared.
    last_error_.clear();
    comparison_failure_.reset();
    // Returns nullopt itself, so each handler can store the reason, print it and leave in one
    // statement.
    const auto fail = [this](const QString& why) {
        last_error_ = why;
        say(QStringLiteral("❌ Erreur import topographie de suivi : ") + why);
        return std::nullopt;
    };
    try {
        const TopographConfig* config = config_for(file_path);
        if (!config) throw DifferentialError(unsupported_message(file_path));
        // The baseline is checked before the follow-up is read, so a wrong baseline path does not
        // lead to a follow-up pivot being made. isFile also refuses a folder.
        if (baseline_pivot_path.isEmpty() || !QFileInfo(baseline_pivot_path).isFile())
            throw DifferentialError(QStringLiteral("Fichier pivot de base non trouvé : ") + baseline_pivot_path);

        QString read_error;
        const auto baseline_file = json_file::read_json(baseline_pivot_path, &read_error);
        if (!baseline_file)
            throw DifferentialError(QStringLiteral("Fichier pivot de base illisible : ") + read_error);
        if (!baseline_file->is_object())
            throw DifferentialError(QStringLiteral("Fichier pivot de base invalide (objet JSON attendu) : ") +
                                    baseline_pivot_path);
        // An empty answer means a two-eye pivot or one that names no eye; both pass here and are
        // sorted out by the extraction below. The stated eye is in upper case while the argument
        // is compared as given, so callers must pass exactly "OD" or "OS".
        const QString baseline_eye = single_eye_pivot_eye(*baseline_file);
        if (!baseline_eye.isEmpty() && baseline_eye != eye)
            throw NotComparableError(ComparisonFailure::OtherEye,
                                     QStringLiteral("Le pivot de base concerne l'œil %1, pas l'œil %2")
                                         .arg(baseline_eye, eye));
        // From here on the baseline has one shape, with header, points and metadata for a single
        // eye, whichever kind of file it came from.
        const Json baseline_data = _extract_eye_data_from_multi_eye_pivot(*baseline_file, eye);

        const QString ts = standard_pivot::stamp();
        const QString followup_path = pivot_file_path(patient_name, eye, QStringLiteral("followup"), ts);
        say(QStringLiteral("📥 Import de la topographie de suivi (%1) : %2").arg(config->name, file_path));
        // The reader gets the output path and runs before the comparison. Nothing below removes
        // what it wrote if a later step fails.
        const std::optional<Json> followup = config->pivot_function(file_path, followup_path, patient_name, eye);
        if (!followup || !followup->is_object())
            throw DifferentialError(QStringLiteral("Échec de l'import de la topographie de suivi"));

        Json differential_data = DifferentialCalculator().calculate_differential(baseline_data, *followup);
        // A follow-up-only analysis without a modelled baseline compared nothing.
        if (is_followup_only(differential_data) && statistics_of(differential_data).empty())
            throw NotComparableError(
                ComparisonFailure::NothingToCompare,
                QStringLiteral("Le pivot de base ne contient ni points ni kératométrie pour l'œil %1").arg(eye));
        // Must come before the figures, the file and the history row, since all three take the
        // analysis as it stands here.
        name_analysis(differential_data, patient_name, config->name);

        Json images;
        // Having no factory is accepted and gives empty paths, but a factory that returns null or
        // a drawing that throws fails the import before the differential file is written. The
        // baseline import, by contrast, tolerates both.
        if (factory_) {
            std::unique_ptr<DifferentialVisualizer> visualizer = factory_(images_dir_);
            if (!visualizer) throw DifferentialError(QStringLiteral("Visualiseur indisponible"));
            images = visualizer->generate_differential_visualization(baseline_data, *followup, differential_data,
                                                                     patient_name, eye, ts);
        } else {
            say(QStringLiteral("⚠️ Figures différentielles non disponibles : aucune image générée"));
            images = empty_all_images(differential_data);
        }

        // Stored beside the pivots; the kind in the name keeps it out of baseline_files, which
        // requires "_baseline_" after the eye.
        const QString differential_path = pivot_file_path(patient_name, eye, QStringLiteral("differential"), ts);
        QString write_error;
        // Written before the history is touched, so a failed write leaves no history row for an
        // analysis that has no file.
        if (!json_file::write_json(differential_path, differential_data, {2, false, 0644}, &write_error))
            throw DifferentialError(QStringLiteral("Écriture du fichier différentiel impossible : ") + write_error);

        say(QStringLiteral("✅ Analyse différentielle enregistrée : ") + differential_path);
        // Gives an empty string when no report was made; the import still succeeds.
        const QString report_path =
            record_analysis(differential_data, baseline_data, *followup, patient_name, eye, ts);

        Json result = Json::object();
        // The moves come last because they empty differential_data and images, which the writing
        // and recording above still need.
        result["differential_data"] = std::move(differential_data);
        result["images"] = std::move(images);
        result["pivot_path"] = differential_path.toStdString();
        result["followup_path"] = followup_path.toStdString();
        result["report_path"] = report_path.toStdString();
        return result;
    } catch (const NotComparableError& e) {
        // This handler has to stay ahead of the general ones: handlers are tried in order, and the
        // others would keep the message but lose the reason.
        comparison_failure_ = e.reason();
        return fail(e.message());
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (...) {
        // Exceptions that do not derive from std::exception, for example from a device's reader,
        // become an ordinary failure as well.
        return fail(QStringLiteral("erreur inconnue"));
    }
}

// Adds the history row, then tries the report. Neither undoes the analysis: the save reports its
// own errors, and a missing generator or a failing report gives an empty path.
QString TopographyDifferentialManagerCorrected::record_analysis(const Json& differential_data,
                                                                const Json& baseline_data, const Json& followup_data,
                                                                const QString& patient_name, const QString& eye,
                                                                const QString& timestamp)
{
    save_differential_data(differential_data, patient_name, eye);
    if (is_followup_only(differential_data)) return QString();  // the report reads a standard analysis
    const ReportGenerator report = report_generator();
    if (!report) {
        say(QStringLiteral("⚠️ Rapport différentiel non disponible"));
        return QString();
    }
    try {
        return report(differential_data, baseline_data, followup_data,
                      reports_dir_ + "/" + safe_file_part(patient_name) + "_" + safe_file_part(eye) + "_report_" +
                          timestamp + ".pdf");
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération rapport différentiel : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

// Returns "OD", "OS" or an empty string. Empty covers both a two-eye pivot and one that does not
// state its eye, so it must not be read as proof of either.
QString TopographyDifferentialManagerCorrected::single_eye_pivot_eye(const Json& pivot)
{
    if (is_multi_eye(pivot)) return QString();
    // The metadata is asked first, the header's patient second. A value that is missing, not text
    // or not one of the two codes passes the question on to the next place.
    for (const Json* place : {&object_at(pivot, "metadata"), &object_at(object_at(pivot, "header"), "patient")}) {
        const auto it = place->find("eye");
        if (it == place->end() || !it->is_string()) continue;
        // Trimmed and put in upper case, so " od " counts as "OD", while a word such as "left" is
        // not recognised.
        const QString eye = QString::fromStdString(it->get<std::string>()).trimmed().toUpper();
        if (eye == "OD" || eye == "OS") return eye;
    }
    return QString();
}

// Always returns header, points and metadata, with empty values for what the pivot lacks. A
// single-eye pivot that names the other eye gives empty keratometry and points rather than an
// error; the follow-up import refuses that case beforehand.
Json TopographyDifferentialManagerCorrected::_extract_eye_data_from_multi_eye_pivot(const Json& pivot,
                                                                                    const QString& eye)
{
    const std::string code = eye.toStdString();
    const Json& header = object_at(pivot, "header");

    Json out_header = Json::object();
    out_header["patient"] = header.contains("patient") ? header["patient"] : Json::object();
    out_header["exam_date"] = header.contains("exam_date") ? header["exam_date"] : Json("");
    const Json& keratometry_block = object_at(header, "keratometry");
    // Gives the reference below something lasting to bind to when the pivot has no point array,
    // and avoids copying the points when it has one.
    static const Json no_points = Json::array();
    const auto found = pivot.is_object() ? pivot.find("points") : pivot.end();
    const Json& all_points = pivot.is_object() && found != pivot.end() && found->is_array() ? *found : no_points;
    Json keratometry = Json::object();
    Json points = Json::array();
    if (is_multi_eye(pivot)) {
        // A two-eye pivot may hold only one eye's keratometry; the other eye then gets an empty
        // object. Points without a tag belong to neither eye and are left out, and the tag must
        // match the code exactly, case included.
        if (keratometry_block.contains(code)) keratometry = keratometry_block[code];
        for (const Json& p : all_points)
            if (p.is_object() && p.contains("eye") && p["eye"] == code) points.push_back(p);
    } else {
        // The baselines this system writes describe one eye: all of it is
        // that eye's, unless the file names the other one.
        const QString stated = single_eye_pivot_eye(pivot);
        if (stated.isEmpty() || stated == eye) {
            keratometry = keratometry_block;
            points = all_points;
        }
    }
    out_header["keratometry"] = std::move(keratometry);

    Json out = Json::object();
    out["header"] = std::move(out_header);
    out["points"] = std::move(points);
    // Copied whole, without filtering by eye.
    out["metadata"] = pivot.is_object() && pivot.contains("metadata") ? pivot["metadata"] : Json::object();
    return out;
}

// The image is optional to the baseline import: no factory, no visualizer or a standard exception
// while drawing each give an empty path, and the imported pivot stays usable.
QString TopographyDifferentialManagerCorrected::_generate_baseline_image(const Json& pivot_data,
                                                                         const QString& patient_name,
                                                                         const QString& eye, const QString& timestamp)
{
    if (!factory_) {
        say(QStringLiteral("⚠️ Image de base non générée : figures non disponibles"));
        return QString();
    }
    try {
        std::unique_ptr<DifferentialVisualizer> visualizer = factory_(images_dir_);
        if (!visualizer) return QString();
        return visualizer->generate_baseline_image(pivot_data, patient_name, eye, timestamp);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération image de base : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

}  // namespace differential_topography_core
