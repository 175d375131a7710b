/*
 * Recognises a TMS-4 export folder, imports one eye of it, and extracts the patient, eye and file
 * list for a scan. import_tms4 settles the index path, parses the index, picks the eye and hands
 * the parsed index to tms4_pivot::process_tms4_for_ui, then rereads the matrices only if the
 * reader took other files than the exactly named ones. analyze_xref has its own lighter parsing
 * and falls back to the file's name. No state is kept between calls, and standard exceptions
 * raised while reading end as a printed line, a fallback or an empty result.
 */
#include "topographes/tms4_import.h"

#include "topographes/reader_io.h"
#include "topographes/tms4_pivot.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tms4_import {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;

// Checks names only: the three matrix files may belong to different eyes or examinations, and none
// is opened.
bool export_folder(const QString& folder)
{
    const QStringList entries = reader_io::folder_entries(folder);
    if (!entries.contains(QStringLiteral("XREF.dat"))) return false;
    auto has = [&](const QString& prefix) {
        for (const QString& e : entries)
            if (e.startsWith(prefix) && e.endsWith(QStringLiteral(".dat"))) return true;
        return false;
    };
    return has(QStringLiteral("HIT_")) && has(QStringLiteral("RAD_")) && has(QStringLiteral("ROC_"));
}

}  // namespace

bool detect_tms4(const QString& path)
{
    if (QFileInfo(path).isDir()) return export_folder(path);
    // The extension test comes first so that files of other kinds do not cause a folder listing.
    if (!path.endsWith(QStringLiteral(".DAT"), Qt::CaseInsensitive)) return false;
    return export_folder(QFileInfo(path).absolutePath());
}

// Refusals print their reason or leave it in why before returning nothing. The eye returned can
// differ from the one asked for, so callers must read it from the result's key.
std::optional<reader_result::ReaderUIResult> import_tms4(const QString& path, const QString& patient_name,
                                                         const QString& order_id, const QString& eye,
                                                         std::optional<reader_refusal::Reason>* why)
{
    try {
        const QFileInfo info(path);
        QString xref_path;
        QString folder;
        if (info.isDir()) {
            folder = info.absoluteFilePath();
            xref_path = QDir(folder).filePath(QStringLiteral("XREF.dat"));
        } else if (info.fileName().compare(QStringLiteral("XREF.DAT"), Qt::CaseInsensitive) == 0) {
            // An index given directly keeps its own path; rebuilding it as "XREF.dat" would miss
            // "xref.DAT" where file names are case-sensitive.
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
            // The reason is left before rethrowing because the outer handler fills why only when
            // it is still empty, so this more precise one survives.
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
            // The list was found non-empty above, so front() exists; it is the first eye the index
            // named.
            actual_eye = xref.eyes.front().first;
            QStringList available;
            for (const auto& [e, _] : xref.eyes)
                if (!available.contains(e)) available << e;
            say(QStringLiteral("⚠️ Œil %1 non trouvé dans XREF, utilisation de %2 (disponible: %3)")
                    .arg(eye, actual_eye, available.join(QStringLiteral(", "))));
        }
        // The eye is listed on both paths above, so file_id has a value here.
        const QString n = *xref.file_id(actual_eye);
        const QDir dir(folder);
        const QString hit = QStringLiteral("HIT_1_") + n + QStringLiteral(".dat");
        const QString rad = QStringLiteral("RAD_1_") + n + QStringLiteral(".dat");
        const QString roc = QStringLiteral("ROC_1_") + n + QStringLiteral(".dat");
        QStringList missing;
        for (const QString& name : {hit, rad, roc})
            if (!QFileInfo::exists(dir.filePath(name))) missing << name;
        // Only a warning, because the reader also accepts other letter cases: "rad_1_12.DAT" is
        // reported here as missing and can still be read.
        if (!missing.isEmpty())
            say(QStringLiteral("⚠️ Fichiers TMS-4 manquants: ") + missing.join(QStringLiteral(", ")) +
                QStringLiteral(" (présents: ") +
                dir.entryList({QStringLiteral("*.dat")}, QDir::Files).join(QStringLiteral(", ")) +
                QStringLiteral(")"));

        tms4_pivot::Tms4Refusals refused;
        // Only this eye's thumbnail is shown: the other eyes' are not drawn.
        const auto ui =
            tms4_pivot::process_tms4_for_ui(xref_path, xref, patient_name, order_id, &refused, actual_eye);
        // Set up before the returns below; kept is filled in only where the reader's own thumbnail
        // goes out with the entry.
        reader_result::UnshownThumbnails thumbnails{ui, {}};
        // A result may exist without this eye in it. The eye's own refusal is reported first, and
        // missing matrices only when none was recorded.
        if (!ui || !ui->count(actual_eye)) {
            reader_refusal::tell(why, refused.of(actual_eye).value_or(reason(Code::Tms4MatricesMissing, actual_eye)));
            return std::nullopt;
        }
        reader_result::ReaderEyeResult entry = ui->at(actual_eye);
        // The reader read the same two files when its search (any letter
        // case) found them under their exact names, or when those names do
        // not exist: its points and thumbnail are this import's. Otherwise
        // the files of the exact names are the eye's.
        const bool same_files =
            tms4_pivot::find_matrix_file(folder, QStringLiteral("RAD"), n, true) == dir.absoluteFilePath(rad) &&
            tms4_pivot::find_matrix_file(folder, QStringLiteral("ROC"), n, true) == dir.absoluteFilePath(roc);
        if (same_files || !QFileInfo::exists(dir.filePath(rad)) || !QFileInfo::exists(dir.filePath(roc))) {
            thumbnails.kept = entry.image_path;
        } else {
            const auto rad_m = tms4_pivot::read_tms4_matrix(dir.filePath(rad));
            const auto roc_m = tms4_pivot::read_tms4_matrix(dir.filePath(roc));
            // The emptiness of each matrix is tested before its front(), which needs at least one
            // row.
            if (rad_m.empty() || roc_m.empty() || rad_m.front().empty() || roc_m.front().empty()) {
                const auto r = reason(Code::Tms4MatricesEmpty);
                say(QStringLiteral("❌ ") + r.text());
                reader_refusal::tell(why, r);
                return std::nullopt;
            }
            // Cropping has to come first, since tms4_points_from_matrices throws for matrices of
            // different shapes.
            const auto [rad_c, roc_c] = tms4_pivot::crop_to_common_shape(rad_m, roc_m);
            const auto points = tms4_pivot::tms4_points_from_matrices(rad_c, roc_c);
            entry.data = {points.angles, points.rays, points.vals};
            entry.image_path = tms4_pivot::generate_topography_thumbnail(eye, points.angles, points.rays, points.vals,
                                                                         QSize(200, 200), 100)
                                   .value_or(QString());
        }
        return reader_result::ReaderUIResult{{actual_eye, std::move(entry)}};
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur TMS-4: ") + QString::fromUtf8(e.what()));
        // Keeps a reason that was already left, such as the one for an unreadable index.
        if (why && !*why) *why = reader_refusal::reason_of(e);
        return std::nullopt;
    }
}

// Splits on plain commas without regard to quotes and stops at the first OD or OS row, reading no
// measurements.
scan_names::PatientEye analyze_xref(const QString& xref_path)
{
    try {
        QFile file(xref_path);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        // Undecodable bytes are dropped, not replaced.
        const QString text = QString::fromUtf8(file.readAll()).remove(QChar(0xFFFD));
        const QStringList lines = text.split(QRegularExpression("\r\n|\n|\r"));
        int header_at = -1;
        // The header is the first line holding both "Es" and "Em", so lines before it are ignored.
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains("Es") && lines[i].contains("Em")) {
                header_at = i;
                break;
            }
        if (header_at < 0) {
            say(QStringLiteral("⚠️ En-tête XREF non trouvé dans ") + xref_path);
            return patient_from_xref_name(xref_path);
        }
        const QStringList header = lines[header_at].split(',');
        // Compares trimmed names exactly; a column the header does not name falls back to its
        // usual position.
        auto column = [&](const QString& name, int fallback) {
            for (int i = 0; i < header.size(); ++i)
                if (header[i].trimmed() == name) return i;
            return fallback;
        };
        const int eye_col = column("Eye", 6), last_col = column("LastName", 1), first_col = column("FirstName", 2),
                  date_col = column("Date", 5);
        // Rows must reach the furthest column used: with the fallbacks 6, 1, 2 and 5 that is 7
        // fields.
        const int needed = std::max({eye_col, last_col, first_col, date_col}) + 1;
        for (int i = header_at + 1; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(',');
            if (fields.size() < needed) continue;
            const QString eye = fields[eye_col].trimmed();
            if (eye != "OD" && eye != "OS") continue;
            const QString last = fields[last_col].trimmed(), first = fields[first_col].trimmed();
            QString patient = (last + " " + first).trimmed();
            // When one name is missing the other stands alone, and when both are, the unknown
            // patient's name replaces the empty text.
            if (last.isEmpty() || first.isEmpty()) patient = last.isEmpty() ? first : last;
            if (patient.isEmpty()) patient = scan_names::unknown_patient();
            return {patient, eye};
        }
        return {scan_names::unknown_patient(), "OD"};
    } catch (const std::exception&) {
        // A file that cannot be opened arrives here through the exception thrown above, so the
        // scan still gets a patient and an eye.
        return patient_from_xref_name(xref_path);
    }
}

scan_names::PatientEye patient_from_xref_name(const QString& xref_path)
{
    const QString name = QFileInfo(xref_path).fileName();
    return {scan_names::patient_from_file_name(name), scan_names::eye_from_file_name(name)};
}

// The index is parsed before the folder is listed, so a parse failure skips both steps and returns
// an empty list.
QStringList exam_files(const QString& folder, const QString& eye)
{
    QStringList files;
    try {
        const QDir dir(folder);
        const auto xref = tms4_pivot::parse_xref(dir.filePath("XREF.dat"));
        // An eye the index does not list adds no files of its own, but the folder's listing below
        // still runs.
        if (const auto n = xref.file_id(eye)) {
            for (const char* prefix : {"HIT_1_", "RAD_1_", "ROC_1_"}) {
                const QString path = dir.filePath(prefix + *n + ".dat");
                if (QFileInfo::exists(path)) files << path;
            }
        }
        for (const QString& entry : dir.entryList(QDir::Files, QDir::Name))
            if (entry.endsWith(".dat")) files << dir.filePath(entry);
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Erreur analyse TMS-4: ") + QString::fromUtf8(e.what()));
    }
    return files;
}

}  // namespace tms4_import
