#include "services/topography/simple_topography_importer.h"

#include "topographes/keratron_pivot.h"
#include "topographes/medmont_pivot.h"
#include "topographes/myah_pivot.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/phoenix_pivot.h"
#include "topographes/reader_io.h"
#include "topographes/tms4_pivot.h"
#include "topographes/xml_tree.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <exception>
#include <iostream>

namespace simple_topography_importer {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;
using Why = SimpleTopographyImporter::Why;

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

bool is_folder(const QString& path) { return QFileInfo(path).isDir(); }

// Names the folder directly holds, files and sub-folders alike.
QStringList entries_of(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool any_entry_ends(const QStringList& entries, const QString& suffix)
{
    for (const QString& e : entries)
        if (e.endsWith(suffix, Qt::CaseInsensitive)) return true;
    return false;
}

bool tms4_folder(const QString& folder)
{
    const QStringList entries = entries_of(folder);
    if (!entries.contains(QStringLiteral("XREF.dat"))) return false;
    auto has = [&](const QString& prefix) {
        for (const QString& e : entries)
            if (e.startsWith(prefix) && e.endsWith(QStringLiteral(".dat"))) return true;
        return false;
    };
    return has(QStringLiteral("HIT_")) && has(QStringLiteral("RAD_")) && has(QStringLiteral("ROC_"));
}

QString eye_list(const reader_result::ReaderUIResult& result)
{
    QStringList eyes;
    for (const auto& [eye, _] : result) eyes << QStringLiteral("'%1'").arg(eye);
    return QStringLiteral("[") + eyes.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// The requested eye when the reader gave it, else "OD", else "OS".
std::optional<QString> pick_eye(const reader_result::ReaderUIResult& result, const QString& eye)
{
    for (const QString& candidate : {eye, QStringLiteral("OD"), QStringLiteral("OS")})
        if (result.count(candidate)) return candidate;
    return std::nullopt;
}

// An eye the reader gave: its points and keratometry, and the thumbnail the
// reader drew from these very points, which the import shows instead of
// drawing the same picture again.
ProcessedTopography cartesian_of(const reader_result::ReaderEyeResult& eye_result)
{
    ProcessedTopography p;
    p.x = eye_result.data[0];
    p.y = eye_result.data[1];
    p.z = eye_result.data[2];
    p.keratometry = eye_result.infos;
    p.thumbnail = eye_result.image_path;
    return p;
}

// The refusal of a reader that gave other eyes than the one wanted.
void tell_missing_eye(Why* why, const QString& eye, const QString& type, const reader_result::ReaderUIResult& result)
{
    reader_refusal::tell(why, reason(Code::EyeNotFound, eye, type, eye_list(result)));
}

// A reader draws a thumbnail for every eye it reads; an import shows at
// most one of them, so the others go as soon as the step ends.
struct ReaderThumbnails {
    const std::optional<reader_result::ReaderUIResult>& ui;
    QString kept;
    ~ReaderThumbnails()
    {
        if (!ui) return;
        for (const auto& [eye, entry] : *ui)
            if (entry.image_path != kept) temporary_files::discard(entry.image_path);
    }
};

QString new_temp_png()
{
    const auto name = temporary_files::write_new({}, QStringLiteral("topo_"), QStringLiteral(".png"));
    if (!name) throw std::runtime_error("impossible de créer un fichier temporaire");
    return *name;
}

}  // namespace

json_file::Json TopographyImportResult::to_json() const
{
    json_file::Json j = json_file::Json::object();
    j["success"] = success;
    j["eye"] = eye.toStdString();
    j["patient_name"] = patient_name.toStdString();
    j["topograph_type"] = topograph_type.toStdString();
    j["keratometry"] = keratometry;
    j["image_path"] = image_path ? json_file::Json(image_path->toStdString()) : json_file::Json();
    j["pivot_path"] = pivot_path ? json_file::Json(pivot_path->toStdString()) : json_file::Json();
    j["point_count"] = point_count;
    return j;
}

SimpleTopographyImporter::SimpleTopographyImporter()
{
    auto medmont_test = [](const QString& path) {
        return path.endsWith(QStringLiteral(".dst")) || path.endsWith(QStringLiteral(".hgt")) ||
               path.endsWith(QStringLiteral(".tgl"));
    };
    rows_ = {
        {QStringLiteral("TMS4"), &_detect_tms4, &_process_tms4},
        {QStringLiteral("Medmont"), medmont_test, &_process_medmont},
        {QStringLiteral("Pentacam"), &_detect_pentacam, &_process_pentacam},
        {QStringLiteral("Phoenix"), &_detect_phoenix, &_process_phoenix},
        {QStringLiteral("Keratron"), &_detect_keratron, &_process_keratron},
        {QStringLiteral("TMS_Binary"), &_detect_tms_binary, &importer_support::process_tms_binary},
        {QStringLiteral("Medmont_MXF"), &_detect_medmont_mxf, &importer_support::process_medmont_mxf},
        {QStringLiteral("MYAH"), &_detect_myah, &_process_myah},
    };
}

bool SimpleTopographyImporter::_detect_tms4(const QString& path)
{
    if (is_folder(path)) return tms4_folder(path);
    if (!path.endsWith(QStringLiteral(".DAT"), Qt::CaseInsensitive)) return false;
    return tms4_folder(QFileInfo(path).absolutePath());
}

bool SimpleTopographyImporter::_detect_medmont(const QString& path)
{
    return path.endsWith(QStringLiteral(".dst")) || path.endsWith(QStringLiteral(".hgt")) ||
           path.endsWith(QStringLiteral(".tgl"));
}

bool SimpleTopographyImporter::_detect_pentacam(const QString& path)
{
    if (is_folder(path)) {
        const QStringList entries = entries_of(path);
        return any_entry_ends(entries, QStringLiteral(".CUR")) && any_entry_ends(entries, QStringLiteral(".ELE"));
    }
    return path.endsWith(QStringLiteral(".CUR"), Qt::CaseInsensitive) ||
           path.endsWith(QStringLiteral(".ELE"), Qt::CaseInsensitive);
}

bool SimpleTopographyImporter::_detect_phoenix(const QString& path)
{
    return path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) && _is_phoenix_csv(path);
}

bool SimpleTopographyImporter::_is_phoenix_csv(const QString& path)
{
    QFile file(path);
    if (is_folder(path) || !file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("⚠️ Erreur détection Phoenix: impossible d'ouvrir ") + path);
        return false;
    }
    // Lines longer than the reader takes end the look: the reader refuses
    // such a file anyway, and a file of one huge line is not read whole here.
    QByteArray head;
    for (int i = 0; i < 100 && !file.atEnd(); ++i) {
        const QByteArray line = file.readLine(phoenix_pivot::kTextShape.max_line_bytes + 2);
        head += line;
        if (line.size() > phoenix_pivot::kTextShape.max_line_bytes && !line.endsWith('\n')) break;
    }
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(head.constData(), head.size(), &state);
    if (state.invalidChars > 0) {
        say(QStringLiteral("⚠️ Erreur détection Phoenix: texte non UTF-8 dans ") + path);
        return false;
    }
    const QString lower = text.toLower();
    auto has = [&](const char* word) { return lower.contains(QLatin1String(word)); };
    if (has("radii") && has("gaussian")) return true;
    return (has("patient_first_name") || has("patient_last_name")) && has("exam_eye") && has("radii");
}

bool SimpleTopographyImporter::_detect_keratron(const QString& path)
{
    static const QStringList kExtensions = {QStringLiteral(".XLB"), QStringLiteral(".ZLB"), QStringLiteral(".TLB"),
                                            QStringLiteral(".PUP")};
    if (is_folder(path)) {
        const QStringList entries = entries_of(path);
        for (const QString& ext : kExtensions)
            if (!any_entry_ends(entries, ext)) return false;
        return true;
    }
    bool matches = false;
    for (const QString& ext : kExtensions) matches = matches || path.endsWith(ext, Qt::CaseInsensitive);
    if (!matches) return false;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf('.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QDir dir = info.absoluteDir();
    for (const QString& ext : kExtensions)
        if (!QFileInfo::exists(dir.filePath(stem + ext))) return false;
    return true;
}

bool SimpleTopographyImporter::_detect_tms_binary(const QString& path)
{
    if (is_folder(path)) return any_entry_ends(entries_of(path), QStringLiteral(".tms"));
    return path.endsWith(QStringLiteral(".tms"), Qt::CaseInsensitive);
}

bool SimpleTopographyImporter::_detect_medmont_mxf(const QString& path)
{
    if (is_folder(path)) return any_entry_ends(entries_of(path), QStringLiteral(".mxf"));
    return path.endsWith(QStringLiteral(".mxf"), Qt::CaseInsensitive);
}

bool SimpleTopographyImporter::_detect_myah(const QString& path)
{
    if (!path.endsWith(QStringLiteral(".XML"), Qt::CaseInsensitive) || is_folder(path)) return false;
    // The reader's own bounds come first: a document past them is refused
    // here (thrown, so that the import can say why no type fits).
    const QByteArray bytes = reader_io::read_file_bytes(path, myah_pivot::kMaxFileBytes);
    reader_io::check_markup_runs(bytes, xml_tree::Limits{}.max_run_bytes);
    QXmlStreamReader xml(bytes);
    QString root;
    QString wanted_child;
    bool found = false;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                root = xml.name().toString();
                if (root == QLatin1String("TopconCAExportFile"))
                    wanted_child = QStringLiteral("TopconCAPatientTest");
                else if (root == QLatin1String("MeniconExportation"))
                    wanted_child = QStringLiteral("MeniconPatient");
                else
                    return false;
            } else if (depth == 2 && xml.name() == wanted_child) {
                found = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // The whole document must parse, not only its opening.
    return !xml.hasError() && found;
}

std::optional<QString> SimpleTopographyImporter::_detect_topograph_type(const QString& path, Why* why) const
{
    Why refused;  // the first test that refused the file, and why
    for (const Row& row : rows_) {
        try {
            if (row.test(path)) return row.type;
        } catch (const std::exception& e) {
            say(QStringLiteral("   ⚠️ Erreur test %1: ").arg(row.type) + what_of(e));
            if (!refused) refused = reader_refusal::reason_of(e);
        }
    }
    say(QStringLiteral("❌ Aucun type de topographe détecté pour: ") + path);
    reader_refusal::tell(why, refused ? reader_refusal::wrapping(*refused, Code::UnknownFormat, path)
                                      : reason(Code::UnknownFormat, path));
    return std::nullopt;
}

std::optional<ProcessedTopography> SimpleTopographyImporter::_process_tms4(const QString& path, const QString& eye,
                                                                          const QString& patient_name, Why* why)
{
    try {
        const QFileInfo info(path);
        QString xref_path;
        QString folder;
        if (info.isDir()) {
            folder = info.absoluteFilePath();
            xref_path = QDir(folder).filePath(QStringLiteral("XREF.dat"));
        } else if (info.fileName().compare(QStringLiteral("XREF.DAT"), Qt::CaseInsensitive) == 0) {
            folder = info.absolutePath();
            xref_path = info.absoluteFilePath();
        } else {
            folder = info.absolutePath();
            xref_path = QDir(folder).filePath(QStringLiteral("XREF.dat"));
        }
        if (!QFileInfo(xref_path).isFile()) {
            const auto r = reason(Code::XrefNotFound, folder);
            say(QStringLiteral("❌ ") + r.text());
            reader_refusal::tell(why, r);
            return std::nullopt;
        }

        tms4_pivot::XrefParseResult xref;
        try {
            xref = tms4_pivot::parse_xref(xref_path);
        } catch (const std::exception& e) {
            reader_refusal::tell(why, reader_refusal::wrapping(reader_refusal::reason_of(e), Code::XrefUnreadable));
            throw;
        }
        if (xref.eyes.empty()) {
            const auto r = reason(Code::XrefNoEye);
            say(QStringLiteral("❌ ") + r.text());
            reader_refusal::tell(why, r);
            return std::nullopt;
        }
        QString actual_eye = eye;
        if (!xref.has_eye(eye)) {
            actual_eye = xref.eyes.front().first;
            QStringList available;
            for (const auto& [e, _] : xref.eyes)
                if (!available.contains(e)) available << e;
            say(QStringLiteral("⚠️ Œil %1 non trouvé dans XREF, utilisation de %2 (disponible: %3)")
                    .arg(eye, actual_eye, available.join(QStringLiteral(", "))));
        }
        const QString n = *xref.file_id(actual_eye);
        const QDir dir(folder);
        const QString hit = QStringLiteral("HIT_1_") + n + QStringLiteral(".dat");
        const QString rad = QStringLiteral("RAD_1_") + n + QStringLiteral(".dat");
        const QString roc = QStringLiteral("ROC_1_") + n + QStringLiteral(".dat");
        QStringList missing;
        for (const QString& name : {hit, rad, roc})
            if (!QFileInfo::exists(dir.filePath(name))) missing << name;
        if (!missing.isEmpty())
            say(QStringLiteral("⚠️ Fichiers TMS-4 manquants: ") + missing.join(QStringLiteral(", ")) +
                QStringLiteral(" (présents: ") +
                dir.entryList({QStringLiteral("*.dat")}, QDir::Files).join(QStringLiteral(", ")) +
                QStringLiteral(")"));

        tms4_pivot::Tms4Refusals refused;
        // Only this eye's thumbnail is shown: the other eyes' are not drawn.
        const auto ui = tms4_pivot::process_tms4_for_ui(xref_path, xref, patient_name, QStringLiteral("NoOrder"),
                                                        &refused, actual_eye);
        ReaderThumbnails thumbnails{ui};
        if (!ui || !ui->count(actual_eye)) {
            reader_refusal::tell(why, refused.of(actual_eye).value_or(reason(Code::Tms4MatricesMissing, actual_eye)));
            return std::nullopt;
        }
        const reader_result::ReaderEyeResult& eye_result = ui->at(actual_eye);

        ProcessedTopography p;
        p.polar = true;
        p.keratometry = eye_result.infos;
        // The reader read the same two files when its search (any letter
        // case) found them under their exact names: its points and its
        // thumbnail are this import's, without reading or drawing again.
        const bool same_files =
            tms4_pivot::find_matrix_file(folder, QStringLiteral("RAD"), n, true) == dir.absoluteFilePath(rad) &&
            tms4_pivot::find_matrix_file(folder, QStringLiteral("ROC"), n, true) == dir.absoluteFilePath(roc);
        if (same_files) {
            p.angles = eye_result.data[0];
            p.rays = eye_result.data[1];
            p.vals = eye_result.data[2];
            p.thumbnail = eye_result.image_path;
            thumbnails.kept = eye_result.image_path;
        } else if (QFileInfo::exists(dir.filePath(rad)) && QFileInfo::exists(dir.filePath(roc))) {
            const auto rad_m = tms4_pivot::read_tms4_matrix(dir.filePath(rad));
            const auto roc_m = tms4_pivot::read_tms4_matrix(dir.filePath(roc));
            if (rad_m.empty() || roc_m.empty() || rad_m.front().empty() || roc_m.front().empty()) {
                const auto r = reason(Code::Tms4MatricesEmpty);
                say(QStringLiteral("❌ ") + r.text());
                reader_refusal::tell(why, r);
                return std::nullopt;
            }
            const auto [rad_c, roc_c] = tms4_pivot::crop_to_common_shape(rad_m, roc_m);
            const auto points = tms4_pivot::tms4_points_from_matrices(rad_c, roc_c);
            p.angles = points.angles;
            p.rays = points.rays;
            p.vals = points.vals;
        } else {
            p.angles = eye_result.data[0];
            p.rays = eye_result.data[1];
            p.vals = eye_result.data[2];
        }
        return p;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur TMS-4: ") + what_of(e));
        if (why && !*why) *why = reader_refusal::reason_of(e);
        return std::nullopt;
    }
}

std::optional<ProcessedTopography> SimpleTopographyImporter::_process_medmont(const QString& path, const QString& eye,
                                                                             const QString& patient_name, Why* why)
{
    try {
        const auto ui = medmont_pivot::process_medmont_for_ui(path, patient_name, QStringLiteral("NoOrder"), why);
        ReaderThumbnails thumbnails{ui};
        if (!ui) return std::nullopt;
        // The reader names one eye from the file name; another eye is not a fallback.
        if (!ui->count(eye)) {
            tell_missing_eye(why, eye, QStringLiteral("Medmont"), *ui);
            return std::nullopt;
        }
        thumbnails.kept = ui->at(eye).image_path;
        return cartesian_of(ui->at(eye));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur Medmont: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

std::optional<ProcessedTopography> SimpleTopographyImporter::_process_pentacam(const QString& path, const QString& eye,
                                                                              const QString& patient_name, Why* why)
{
    try {
        const auto ui = pentacam_pivot::process_pentacam_for_ui(path, patient_name, QStringLiteral("NoOrder"), why);
        ReaderThumbnails thumbnails{ui};
        if (!ui) return std::nullopt;
        const auto taken = pick_eye(*ui, eye);
        if (!taken) {
            say(QStringLiteral("❌ Œil %1 non trouvé dans résultat Pentacam: ").arg(eye) + eye_list(*ui));
            tell_missing_eye(why, eye, QStringLiteral("Pentacam"), *ui);
            return std::nullopt;
        }
        ProcessedTopography p = cartesian_of(ui->at(*taken));
        thumbnails.kept = ui->at(*taken).image_path;
        p.detected_eye = *taken;
        return p;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur Pentacam: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

std::optional<ProcessedTopography> SimpleTopographyImporter::_process_phoenix(const QString& path, const QString& eye,
                                                                             const QString& patient_name, Why* why)
{
    try {
        const auto ui = phoenix_pivot::process_phoenix_for_ui(path, patient_name, QStringLiteral("NoOrder"), why);
        ReaderThumbnails thumbnails{ui};
        if (!ui) return std::nullopt;
        const auto taken = pick_eye(*ui, eye);
        if (!taken) {
            say(QStringLiteral("❌ Aucun œil trouvé dans résultat Phoenix: ") + eye_list(*ui));
            tell_missing_eye(why, eye, QStringLiteral("Phoenix"), *ui);
            return std::nullopt;
        }
        const auto& eye_result = ui->at(*taken);
        ProcessedTopography p = cartesian_of(eye_result);
        thumbnails.kept = eye_result.image_path;
        p.detected_eye = *taken;
        if (eye_result.patient_name) p.patient_name = *eye_result.patient_name;
        return p;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur Phoenix: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

std::optional<ProcessedTopography> SimpleTopographyImporter::_process_keratron(const QString& path, const QString& eye,
                                                                              const QString& patient_name, Why* why)
{
    try {
        const auto ui = keratron_pivot::process_keratron_for_ui(path, patient_name, QStringLiteral("NoOrder"), why);
        ReaderThumbnails thumbnails{ui};
        if (!ui) return std::nullopt;
        const auto taken = pick_eye(*ui, eye);
        if (!taken) {
            say(QStringLiteral("❌ Œil %1 non trouvé dans résultat Keratron: ").arg(eye) + eye_list(*ui));
            tell_missing_eye(why, eye, QStringLiteral("Keratron"), *ui);
            return std::nullopt;
        }
        // No detected eye: a Keratron import keeps the requested one, and
        // its picture is named after that eye, so the reader's serves only
        // when the eyes agree.
        ProcessedTopography p = cartesian_of(ui->at(*taken));
        if (*taken == eye)
            thumbnails.kept = *p.thumbnail;
        else
            p.thumbnail.reset();
        return p;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur Keratron: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

std::optional<ProcessedTopography> SimpleTopographyImporter::_process_myah(const QString& path, const QString& eye,
                                                                          const QString& patient_name, Why* why)
{
    try {
        const auto ui = myah_pivot::process_myah_for_ui(path, patient_name, QStringLiteral("NoOrder"), eye, why);
        ReaderThumbnails thumbnails{ui};
        if (!ui || !ui->count(eye)) {
            say(QStringLiteral("❌ Œil %1 non trouvé dans résultat MYAH: ").arg(eye) +
                (ui ? eye_list(*ui) : QStringLiteral("[]")));
            if (ui) tell_missing_eye(why, eye, QStringLiteral("MYAH"), *ui);
            return std::nullopt;
        }
        thumbnails.kept = ui->at(eye).image_path;
        return cartesian_of(ui->at(eye));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur MYAH: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

std::optional<QString> SimpleTopographyImporter::_generate_topograph_specific_image(const QString& topograph_type,
                                                                                    const ProcessedTopography& p,
                                                                                    const QString& eye)
{
    try {
        if (topograph_type == QLatin1String("TMS4"))
            return tms4_pivot::generate_topography_thumbnail(eye, p.angles, p.rays, p.vals, QSize(200, 200), 100);
        if (topograph_type == QLatin1String("Pentacam")) return pentacam_pivot::generate_pentacam_thumbnail(p.x, p.y, p.z);
        if (topograph_type == QLatin1String("Medmont"))
            return medmont_pivot::generate_topography_thumbnail(eye, p.x, p.y, p.z);
        if (topograph_type == QLatin1String("Phoenix"))
            return phoenix_pivot::generate_topography_thumbnail(eye, p.x, p.y, p.z);
        if (topograph_type == QLatin1String("Keratron"))
            return keratron_pivot::generate_topography_thumbnail(eye, p.x, p.y, p.z);
        if (topograph_type == QLatin1String("MYAH")) {
            const QString out = myah_pivot::generate_topography_thumbnail(p.x, p.y, p.z, eye, new_temp_png());
            if (out.isEmpty()) return std::nullopt;
            return out;
        }
        const auto xyz = importer_support::extract_xyz(p);
        return importer_support::generate_simple_image(xyz.x, xyz.y, xyz.z, eye);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération image spécialisée: ") + what_of(e));
    }
    try {
        const auto xyz = importer_support::extract_xyz(p);
        return importer_support::generate_simple_image(xyz.x, xyz.y, xyz.z, eye);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur fallback image: ") + what_of(e));
        return std::nullopt;
    }
}

std::optional<TopographyImportResult> SimpleTopographyImporter::import_topography(const QString& file_path,
                                                                                  const QString& eye,
                                                                                  const QString& patient_name,
                                                                                  Why* why) const
{
    try {
        say(QStringLiteral("🔄 Import topographie: ") + file_path);
        const auto type = _detect_topograph_type(file_path, why);
        if (!type) {
            say(QStringLiteral("❌ Type de topographe non détecté"));
            return std::nullopt;
        }
        std::optional<ProcessedTopography> processed;
        Why refused;
        for (const Row& row : rows_)
            if (row.type == *type) processed = row.step(file_path, eye, patient_name, &refused);
        if (!processed) {
            say(QStringLiteral("❌ Échec du traitement ") + *type);
            reader_refusal::tell(why, refused.value_or(reason(Code::ReaderGaveNothing, *type)));
            return std::nullopt;
        }
        const QString final_name = processed->patient_name.value_or(patient_name);
        const QString final_eye = processed->detected_eye.value_or(eye);
        if (final_eye != eye) {
            say(QStringLiteral("⚠️ Œil détecté dans le fichier (%1) différent de l'œil demandé (%2)").arg(final_eye, eye));
            say(QStringLiteral("   → Utilisation de l'œil du fichier: ") + final_eye);
        }

        TopographyImportResult result;
        result.eye = final_eye;
        result.patient_name = final_name;
        result.topograph_type = *type;
        result.keratometry = processed->keratometry;
        result.image_path = processed->thumbnail ? processed->thumbnail
                                                 : _generate_topograph_specific_image(*type, *processed, final_eye);
        result.pivot_path =
            importer_support::generate_pivot_json(*processed, final_eye, final_name, *type, &result.pivot_text);
        result.point_count = processed->point_count();
        return result;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur import: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

const SimpleTopographyImporter& simple_importer()
{
    static const SimpleTopographyImporter importer;
    return importer;
}

std::optional<TopographyImportResult> import_topography_simple(const QString& file_path, const QString& eye,
                                                               const QString& patient_name,
                                                               SimpleTopographyImporter::Why* why)
{
    return simple_importer().import_topography(file_path, eye, patient_name, why);
}

}  // namespace simple_topography_importer
