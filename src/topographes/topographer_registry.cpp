/*
 * Describes each supported topographer as data: one builder per device fills a Topographer with
 * its detection, import, thumbnail, menu and scan settings, and topographers() gathers them in one
 * table. Differences between reader signatures are absorbed by lambdas here, so the table offers
 * one uniform call for each task. Fields a builder does not set keep their defaults, which is how
 * a device goes without a menu entry, a pivot or differential support. The table is constant once
 * built, so the pointers find and find_by_name return stay valid as long as it does. A new device
 * needs both a builder and an entry in the table.
 */
#include "topographes/topographer_registry.h"

#include "topographes/keratron_pivot.h"
#include "topographes/medmont_mxf_reader.h"
#include "topographes/medmont_pivot.h"
#include "topographes/myah_pivot.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/phoenix_pivot.h"
#include "topographes/scan_names.h"
#include "topographes/tms4_import.h"
#include "topographes/tms4_pivot.h"
#include "topographes/tms_binary_reader.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <stdexcept>

namespace topographer_registry {

namespace {

using scan_names::PatientEye;

// One group of the scanned file alone.
std::vector<ScanGroup> alone(const QString& key, const PatientEye& listed, const QFileInfo& file)
{
    // Only the scanned file goes into the group, and without a date. Files that belong together
    // are related by the key alone, so callers build it from what those files share.
    return {ScanGroup{key, listed.patient, listed.eye, {file.absoluteFilePath()}, true, std::nullopt}};
}

// The one device here whose id and name differ: find("TMS4") and find_by_name("TMS-4") both reach
// it, while find("TMS-4") returns null.
Topographer tms4()
{
    Topographer t;
    t.id = QStringLiteral("TMS4");
    t.name = QStringLiteral("TMS-4");
    t.detect = &tms4_import::detect_tms4;
    t.import.read = &tms4_import::import_tms4;
    t.import.failure_line = QStringLiteral("❌ Erreur TMS-4: ");
    t.thumbnail = [](const Points& p, const QString& eye) {
        return tms4_pivot::generate_topography_thumbnail(eye, p[0], p[1], p[2], QSize(200, 200), 100);
    };
    t.menu = {QStringLiteral("🔬 TMS-4"), {QStringLiteral("XREF.dat")}};
    t.scan.extensions = QStringList{QStringLiteral(".dat")};
    t.scan.imports_folder = true;
    // The index opens the group; the examination's other files join it.
    t.scan.groups = [](const QFileInfo& file) -> std::vector<ScanGroup> {
        // The ".dat" extension also covers the other files of an examination, so those give no
        // group of their own. The match is case-sensitive and accepts text around it: "A_XREF.dat"
        // opens a group, "xref.dat" does not.
        if (!file.fileName().contains(QLatin1String("XREF.dat"))) return {};
        const PatientEye listed = tms4_import::analyze_xref(file.absoluteFilePath());
        const QString folder = file.absolutePath();
        QStringList files{file.absoluteFilePath()};
        // The index stays first in the list, followed by the files found for its eye. Since the
        // key holds folder, patient and eye, two indexes for different eyes in one folder give two
        // keys.
        files << tms4_import::exam_files(folder, listed.eye);
        return {ScanGroup{folder + "|" + listed.patient + "|" + listed.eye, listed.patient, listed.eye, files, true,
                          std::nullopt}};
    };
    t.pivot = &standard_pivot::PivotDevice::TMS4;
    // The two middle strings are plain text that nothing here ties to the function pointer, so
    // replacing the function does not update them.
    t.differential = DifferentialSupport{{QStringLiteral(".dat")},
                                         QStringLiteral("topographes.tms4_pivot"),
                                         QStringLiteral("process_tms4_for_ui"),
                                         &tms4_pivot::process_tms4_for_differential_corrected};
    return t;
}

Topographer medmont()
{
    Topographer t;
    t.id = t.name = QStringLiteral("Medmont");
    t.detect = &medmont_pivot::detect_medmont;
    // Adapts the reader to the common import signature: the asked eye is dropped because this
    // reader has no parameter for it.
    t.import.read = [](const QString& path, const QString& patient, const QString& order, const QString&, Why* why) {
        return medmont_pivot::process_medmont_for_ui(path, patient, order, why);
    };
    // The reader names one eye from the file name; another eye is no fallback.
    t.import.eye_choice = EyeChoice::Asked;
    t.import.failure_line = QStringLiteral("❌ Erreur Medmont: ");
    t.thumbnail = [](const Points& p, const QString& eye) {
        return medmont_pivot::generate_topography_thumbnail(eye, p[0], p[1], p[2]);
    };
    t.menu = {QStringLiteral("🔬 Medmont"), {QStringLiteral("*.dst"), QStringLiteral("*.hgt"), QStringLiteral("*.tgl")}};
    t.scan.extensions = QStringList{QStringLiteral(".dst"), QStringLiteral(".hgt"), QStringLiteral(".tgl")};
    // The key uses the folder and the prefix common to its files, so the ".dst", ".hgt" and ".tgl"
    // files of one folder all give the same key. It follows that one folder stands for one patient
    // and one eye.
    t.scan.groups = [](const QFileInfo& file) {
        const QString folder = file.absolutePath();
        const QString prefix = scan_names::common_prefix(folder);
        return alone(folder + "|" + prefix, {prefix, scan_names::eye_from_folder(folder)}, file);
    };
    t.pivot = &standard_pivot::PivotDevice::Medmont;
    t.differential = DifferentialSupport{
        {QStringLiteral(".dst"), QStringLiteral(".hgt"), QStringLiteral(".tgl")},
        QStringLiteral("topographes.medmont_pivot"),
        QStringLiteral("process_medmont_for_ui"),
        [](const QString& file, const QString& output, const QString& patient,
           const QString& eye) -> std::optional<json_file::Json> {
            // The pivot is converted to JSON to fit the common return type; no pivot becomes an
            // empty optional, not an empty JSON value.
            auto pivot = medmont_pivot::process_medmont_for_differential_corrected(file, output, patient, eye);
            if (!pivot) return std::nullopt;
            return pivot->to_json();
        }};
    return t;
}

Topographer pentacam()
{
    Topographer t;
    t.id = t.name = QStringLiteral("Pentacam");
    t.detect = &pentacam_pivot::detect_pentacam;
    t.import.read = [](const QString& path, const QString& patient, const QString& order, const QString&, Why* why) {
        return pentacam_pivot::process_pentacam_for_ui(path, patient, order, why);
    };
    t.import.reports_eye = true;
    t.import.missing_eye_line = QStringLiteral("❌ Œil %1 non trouvé dans résultat Pentacam: ");
    t.import.failure_line = QStringLiteral("❌ Erreur Pentacam: ");
    // This thumbnail does not depend on the eye, so the second argument is accepted and ignored.
    t.thumbnail = [](const Points& p, const QString&) { return pentacam_pivot::generate_pentacam_thumbnail(p[0], p[1], p[2]); };
    t.menu = {QStringLiteral("🔬 Pentacam"),
              {QStringLiteral("*.CUR"), QStringLiteral("*.ELE"), QStringLiteral("*.cur"), QStringLiteral("*.ele")}};
    t.scan.extensions = QStringList{QStringLiteral(".CUR"), QStringLiteral(".ELE"), QStringLiteral(".cur"), QStringLiteral(".ele")};
    // The key ends in the stem, so "A.CUR" and "A.ELE" in one folder give the same key. The
    // patient is taken from the file name alone, whereas the eye is looked up through the full
    // path.
    t.scan.groups = [](const QFileInfo& file) {
        const QString patient = scan_names::patient_from_file_name(file.fileName());
        const QString eye = pentacam_pivot::eye_from_file(file.absoluteFilePath());
        return alone(file.absolutePath() + "|" + scan_names::stem_of(file.fileName()), {patient, eye}, file);
    };
    // The kinds of file that make up a whole examination. They are gathered from separate one-file
    // groups, which is why the stem key above must be the same for both.
    t.scan.complete = QStringList{QStringLiteral(".CUR"), QStringLiteral(".ELE")};
    t.pivot = &standard_pivot::PivotDevice::Pentacam;
    return t;
}

Topographer phoenix()
{
    Topographer t;
    t.id = t.name = QStringLiteral("Phoenix");
    t.detect = &phoenix_pivot::detect_phoenix;
    t.import.read = [](const QString& path, const QString& patient, const QString& order, const QString&, Why* why) {
        return phoenix_pivot::process_phoenix_for_ui(path, patient, order, why);
    };
    t.import.reports_eye = true;
    t.import.missing_eye_line = QStringLiteral("❌ Aucun œil trouvé dans résultat Phoenix: ");
    t.import.failure_line = QStringLiteral("❌ Erreur Phoenix: ");
    t.thumbnail = [](const Points& p, const QString& eye) {
        return phoenix_pivot::generate_topography_thumbnail(eye, p[0], p[1], p[2]);
    };
    t.menu = {QStringLiteral("🔬 Phoenix/Sirius"), {QStringLiteral("*.csv")}};
    // Every ".csv" and ".bcs" file is listed, whatever it holds.
    t.scan.extensions = QStringList{QStringLiteral(".csv"), QStringLiteral(".bcs")};
    // Patient and eye both come from the file name and make up the key with the folder. Two files
    // of one folder that name the same patient and eye therefore share a key, even when one is a
    // ".csv" and the other a ".bcs".
    t.scan.groups = [](const QFileInfo& file) {
        const PatientEye listed{scan_names::patient_from_file_name(file.fileName()),
                                scan_names::eye_from_file_name(file.fileName())};
        return alone(file.absolutePath() + "|" + listed.patient + "|" + listed.eye, listed, file);
    };
    t.pivot = &standard_pivot::PivotDevice::Phoenix;
    return t;
}

Topographer keratron()
{
    Topographer t;
    t.id = t.name = QStringLiteral("Keratron");
    t.detect = &keratron_pivot::detect_keratron;
    t.import.read = [](const QString& path, const QString& patient, const QString& order, const QString&, Why* why) {
        return keratron_pivot::process_keratron_for_ui(path, patient, order, why);
    };
    t.import.picture_names_eye = true;
    t.import.missing_eye_line = QStringLiteral("❌ Œil %1 non trouvé dans résultat Keratron: ");
    t.import.failure_line = QStringLiteral("❌ Erreur Keratron: ");
    t.thumbnail = [](const Points& p, const QString& eye) {
        return keratron_pivot::generate_topography_thumbnail(eye, p[0], p[1], p[2]);
    };
    t.menu = {QStringLiteral("🔬 Keratron"),
              {QStringLiteral("*.XLB"), QStringLiteral("*.ZLB"), QStringLiteral("*.TLB"), QStringLiteral("*.PUP")}};
    t.scan.extensions = QStringList{QStringLiteral(".XLB"), QStringLiteral(".xlb"), QStringLiteral(".ZLB"), QStringLiteral(".zlb"),
                         QStringLiteral(".TLB"), QStringLiteral(".tlb"), QStringLiteral(".PUP"), QStringLiteral(".pup")};
    // One group per stem; its eye is the one the stem's ".PUP" file names.
    t.scan.groups = [](const QFileInfo& file) {
        const QString stem = scan_names::stem_of(file.fileName());
        const QDir folder(file.absolutePath());
        // The eye is looked up from the stem and not from the scanned file, so the four files of
        // an examination agree on it. Without a ".PUP" file it stays "OD". The upper-case spelling
        // is tried first, which matters only where file names are case-sensitive.
        QString eye = QStringLiteral("OD");
        if (QFileInfo::exists(folder.filePath(stem + ".PUP")))
            eye = keratron_pivot::eye_from_pup(folder.filePath(stem + ".PUP"));
        else if (QFileInfo::exists(folder.filePath(stem + ".pup")))
            eye = keratron_pivot::eye_from_pup(folder.filePath(stem + ".pup"));
        return alone(file.absolutePath() + "|" + stem, {stem, eye}, file);
    };
    // One file of each of the four kinds is expected under a stem; each scanned file brings only
    // itself, so completeness depends on the shared key.
    t.scan.complete = QStringList{QStringLiteral(".PUP"), QStringLiteral(".TLB"), QStringLiteral(".XLB"), QStringLiteral(".ZLB")};
    t.scan.incomplete_line = QStringLiteral("   [SCANNER DEBUG] ❌ Keratron incomplet, manque: ");
    t.pivot = &standard_pivot::PivotDevice::Keratron;
    return t;
}

// The reader already has the common import signature, so its address is used directly. No
// thumbnail, menu entry or pivot is set; the reader draws its own picture while publishing.
Topographer tms_binary()
{
    Topographer t;
    t.id = t.name = QStringLiteral("TMS_Binary");
    t.detect = &tms_binary_reader::detect;
    t.import.read = &tms_binary_reader::process_tms_binary_for_ui;
    t.import.reports_eye = true;
    t.import.failure_line = QStringLiteral("❌ Erreur TMS Binary: ");
    t.scan.extensions = QStringList{QStringLiteral(".tms"), QStringLiteral(".TMS")};
    t.scan.groups = [](const QFileInfo& file) {
        // The full path is the key, so each file is a group by itself. A file that cannot be
        // parsed is still listed, because scanned_patient then falls back to the file name and
        // "OD".
        return alone(file.absoluteFilePath(), tms_binary_reader::scanned_patient(file.absoluteFilePath()), file);
    };
    return t;
}

// Set up like the binary TMS device: direct function pointers, no thumbnail or menu entry, and the
// full path as key so that files are not grouped together.
Topographer medmont_mxf()
{
    Topographer t;
    t.id = t.name = QStringLiteral("Medmont_MXF");
    t.detect = &medmont_mxf_reader::detect;
    t.import.read = &medmont_mxf_reader::process_medmont_mxf_for_ui;
    t.import.reports_eye = true;
    t.import.failure_line = QStringLiteral("❌ Erreur Medmont MXF: ");
    t.scan.extensions = QStringList{QStringLiteral(".mxf"), QStringLiteral(".MXF")};
    t.scan.groups = [](const QFileInfo& file) {
        return alone(file.absoluteFilePath(), medmont_mxf_reader::scanned_patient(file.absoluteFilePath()), file);
    };
    return t;
}

Topographer myah()
{
    Topographer t;
    t.id = t.name = QStringLiteral("MYAH");
    t.detect = &myah_pivot::is_myah_export;
    t.import.read = [](const QString& path, const QString& patient, const QString& order, const QString& eye,
                       Why* why) { return myah_pivot::process_myah_for_ui(path, patient, order, eye, why); };
    t.import.eye_choice = EyeChoice::Asked;
    t.import.missing_eye_line = QStringLiteral("❌ Œil %1 non trouvé dans résultat MYAH: ");
    t.import.missing_eye_line_on_nothing = true;
    t.import.failure_line = QStringLiteral("❌ Erreur MYAH: ");
    // A new file for every thumbnail: a fixed name in a shared folder could
    // be replaced by, or point to, somebody else's file.
    t.thumbnail = [](const Points& p, const QString& eye) -> std::optional<QString> {
        const auto reserved = temporary_files::write_new({}, QStringLiteral("topo_"), QStringLiteral(".png"));
        // The two failures differ for the caller: no temporary file throws, while a picture that
        // could not be drawn gives an empty optional.
        if (!reserved) throw std::runtime_error("impossible de créer un fichier temporaire");
        const QString out = myah_pivot::generate_topography_thumbnail(p[0], p[1], p[2], eye, *reserved);
        if (out.isEmpty()) return std::nullopt;
        return out;
    };
    t.menu = {QStringLiteral("🔬 MYAH (Topcon)"), {QStringLiteral("*.xml"), QStringLiteral("*.XML")}};
    t.scan.extensions = QStringList{QStringLiteral(".xml"), QStringLiteral(".XML")};
    // One group per eye the export's tests name, dated by the tests.
    t.scan.groups = [](const QFileInfo& file) -> std::vector<ScanGroup> {
        const QString path = file.absoluteFilePath();
        // The ".xml" extension says little about the content, so files that are not a listed
        // export are turned away before the summary is made.
        if (!myah_pivot::is_listed_export(path)) return {};
        const myah_pivot::ExportSummary summary = myah_pivot::summary_of(path);
        std::vector<ScanGroup> groups;
        // The eye is part of the key because both groups point to the same file: an export with
        // tests for OD and OS gives "path|OD" and "path|OS". An export that names no eye gives no
        // group.
        for (const QString& eye : summary.eyes)
            groups.push_back(ScanGroup{path + "|" + eye, summary.name, eye, {path}, false, summary.date});
        return groups;
    };
    return t;
}

}  // namespace

const std::vector<Topographer>& topographers()
{
    // Built on the first call; C++ makes concurrent first callers wait for that one construction.
    // The builders run only then, so later calls just return the reference.
    static const std::vector<Topographer> table = {tms4(),     medmont(),    pentacam(),    phoenix(),
                                                   keratron(), tms_binary(), medmont_mxf(), myah()};
    return table;
}

// The comparison is exact and case-sensitive, so "tms4" finds nothing. Callers must handle the
// null returned for an unknown id.
const Topographer* find(const QString& id)
{
    for (const Topographer& t : topographers())
        if (t.id == id) return &t;
    return nullptr;
}

// Looks up the displayed name instead of the id. For the devices whose builder assigns both at
// once, either function gives the same entry.
const Topographer* find_by_name(const QString& name)
{
    for (const Topographer& t : topographers())
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace topographer_registry
