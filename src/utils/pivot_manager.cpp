/*
 * Finds, names, lists, exports and clears out pivot files, the JSON files in the pivots folder,
 * and links them to wearers in the record store. The link runs two ways: through paths recorded in
 * the store, and through the file name, which generate_pivot_filename starts with the wearer's id
 * and which get_patient_pivots and file_name_names_wearer read back. Paths are made absolute
 * before they are compared, so both sources meet on the same string. Functions that open the store
 * catch its standard exceptions, print a line and return an empty or zero result, which a caller
 * cannot tell from nothing found.
 */
#include "utils/pivot_manager.h"

#include "topographes/standard_pivot.h"
#include "utils/progress_lines.h"
#include "utils/record_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <exception>
#include <iostream>

namespace pivot_manager {

namespace {

using progress_lines::say;

QString modified_text(const QFileInfo& info)
{
    return info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The underscores on both sides keep letters inside a name from counting; with neither mark the
// result is empty.
QString eye_from_filename(const QString& filename)
{
    if (filename.contains(QLatin1String("_OD_"))) return QStringLiteral("OD");
    if (filename.contains(QLatin1String("_OS_"))) return QStringLiteral("OS");
    return QString();
}

// The "%Y%m%d_%H%M%S" stamp of a pivot name; the last "_" part for names
// without one.
QString timestamp_of(const QString& base_name)
{
    static const QRegularExpression stamp(QStringLiteral("(\\d{8}_\\d{6})"));
    const auto m = stamp.match(base_name);
    return m.hasMatch() ? m.captured(1) : base_name.section(QLatin1Char('_'), -1);
}

}  // namespace

// Keeps ASCII letters and digits only, so no underscore gets through to upset the fields of a file
// name. The fallback keeps the field from being empty, which own_form below would not match.
QString pivot_name_part(const QString& patient_name)
{
    QString out;
    for (const QChar c : standard_pivot::clean_name(patient_name)) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out += c;
    }
    return out.isEmpty() ? QStringLiteral("Unknown") : out;
}

QString generate_pivot_filename(qint64 wearer_id, const QString& patient_name, const QString& eye,
                                const QString& topograph_type, const QDateTime& when)
{
    // The four texts go into one arg call, which fills %2 to %5 in a single pass, so a percent
    // sign in a text is not taken for a placeholder. The field order is the one own_form in
    // file_name_names_wearer expects.
    return QStringLiteral("%1_%2_%3_%4_%5.json")
        .arg(wearer_id)
        .arg(pivot_name_part(patient_name), standard_pivot::clean_name(eye), standard_pivot::stamp(when),
             standard_pivot::clean_name(topograph_type));
}

std::optional<qint64> get_or_create_wearer_id(const QString& patient_name)
{
    try {
        record_store::RecordStore store;
        if (const auto found = store.find_wearer(patient_name)) {
            say(QStringLiteral("✅ Porteur existant trouvé: %1 (ID: %2)").arg(patient_name).arg(found->id));
            return found->id;
        }
        const qint64 id = store.wearer_id(patient_name);
        say(QStringLiteral("✅ Nouveau porteur créé: %1 (ID: %2)").arg(patient_name).arg(id));
        return id;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur get_or_create_wearer_id: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

QString get_pivots_folder()
{
    return standard_pivot::pivots_dir();
}

std::optional<json_file::Json> load_pivot_data(const QString& pivot_path)
{
    if (!QFileInfo(pivot_path).isFile()) {
        say(QStringLiteral("❌ Fichier pivot non trouvé: ") + pivot_path);
        return std::nullopt;
    }
    QString error;
    auto json = json_file::read_json(pivot_path, &error);
    if (!json) say(QStringLiteral("❌ Erreur chargement pivot %1: %2").arg(pivot_path, error));
    return json;
}

std::vector<PivotFileInfo> list_all_pivots()
{
    std::vector<PivotFileInfo> out;
    try {
        const QDir dir(get_pivots_folder());
        for (const QFileInfo& info :
             dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time)) {
            const QStringList parts = info.completeBaseName().split(QLatin1Char('_'));
            PivotFileInfo item;
            item.file_path = info.absoluteFilePath();
            item.filename = info.fileName();
            item.patient_name = !parts.value(0).isEmpty() ? parts.value(0) : QStringLiteral("Unknown");
            item.eye = parts.size() > 1 && !parts[1].isEmpty() ? parts[1] : QStringLiteral("Unknown");
            item.timestamp = parts.value(2);
            item.file_size = info.size();
            item.modified_date = modified_text(info);
            out.push_back(item);
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur listage pivots: ") + QString::fromUtf8(e.what()));
        out.clear();
    }
    return out;
}

std::optional<qint64> find_wearer_id(const QString& reference)
{
    try {
        return record_store::RecordStore().lookup_wearer_id(reference);
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Porteur introuvable (%1): %2").arg(reference, QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

QSet<QString> stored_pivot_paths(const WearerRef& wearer)
{
    QSet<QString> out;
    try {
        // A relative path is completed from the process's working folder at this moment, so the
        // result changes if that folder does.
        for (const QString& path : record_store::RecordStore().stored_pivot_paths(wearer.id, wearer.name))
            out.insert(QFileInfo(path).absoluteFilePath());
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Pivots enregistrés illisibles: ") + QString::fromUtf8(e.what()));
        out.clear();
    }
    return out;
}

// Tries the full generated form first and falls back to a search for the name. In the full form a
// usable id on both sides settles the matter whatever the names say: a file starting 12_Abc_OD_
// belongs to wearer 12, not to a wearer 15 called Abc. Without one the name parts are compared,
// and Unknown matches nobody because it stands for any name with no usable characters.
bool file_name_names_wearer(const QString& file_name, const WearerRef& wearer)
{
    const QString base = QFileInfo(file_name).completeBaseName();
    static const QRegularExpression own_form(QStringLiteral("^(\\d+)_([A-Za-z0-9]+)_(OD|OS)_\\d{8}_\\d{6}_"));
    const auto m = own_form.match(base);
    if (m.hasMatch()) {
        const qint64 id = m.captured(1).toLongLong();
        // toLongLong returns 0 for a number too large for it, so such an id falls through to the
        // name.
        if (id > 0 && wearer.id) return id == *wearer.id;
        const QString name = pivot_name_part(wearer.name);
        return name != QLatin1String("Unknown") && m.captured(2) == name;
    }
    const QString token = standard_pivot::clean_name(wearer.name);
    if (token.isEmpty()) return false;
    // A hit inside a longer word moves the search on by one character: for the token Abc,
    // Abcd_Abc_OD fails at 0 and matches at 5. Searching the whole base also lets a token with an
    // underscore of its own match, which comparing split fields would not.
    for (int at = base.indexOf(token); at >= 0; at = base.indexOf(token, at + 1)) {
        const int end = at + token.size();
        const bool starts = at == 0 || base.at(at - 1) == QLatin1Char('_');
        const bool ends = end == base.size() || base.at(end) == QLatin1Char('_');
        if (starts && ends) return true;
    }
    return false;
}

// Recorded files come first, then those in the pivots folder that start with the wearer's id,
// recorded or not. A wearer unknown to the store gets only the former.
std::vector<PatientPivot> get_patient_pivots(const QString& patient_name)
{
    std::vector<PatientPivot> out;
    try {
        record_store::RecordStore store;
        QStringList paths = store.wearer_image_paths(QString(kPivotImageType), patient_name);
        if (const auto found = store.find_wearer(patient_name)) {
            const QDir dir(get_pivots_folder());
            // The underscore ends the id: 12_ does not take in the files of wearer 123.
            const QString prefix = QString::number(found->id) + QLatin1Char('_');
            for (const QFileInfo& info : dir.entryInfoList({prefix + QStringLiteral("*.json")}, QDir::Files,
                                                           QDir::Name))
                paths << info.absoluteFilePath();
        }

        QSet<QString> seen;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            // Recorded paths can outlive their files, and a recorded file in the pivots folder
            // turns up from both sources; missing files and repeats are dropped here.
            if (!info.isFile() || seen.contains(info.absoluteFilePath())) continue;
            seen.insert(info.absoluteFilePath());
            PatientPivot item;
            item.pivot_path = info.absoluteFilePath();
            item.filename = info.fileName();
            item.eye = eye_from_filename(item.filename);
            item.patient_name = patient_name;
            item.timestamp = timestamp_of(info.completeBaseName());
            item.file_size = info.size();
            item.modified_date = modified_text(info);
            out.push_back(item);
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur récupération pivots patient: ") + QString::fromUtf8(e.what()));
        out.clear();
    }
    return out;
}

QStringList export_pivot_for_patient(const QString& patient_name, const QString& destination_folder)
{
    QStringList out;
    try {
        const auto pivots = get_patient_pivots(patient_name);
        if (pivots.empty() || !QDir().mkpath(destination_folder)) return {};
        const QDir dest(destination_folder);
        for (const auto& p : pivots) {
            const QString name = QStringLiteral("%1_%2_%3.json")
                                     .arg(pivot_name_part(patient_name),
                                          p.eye.isEmpty() ? QStringLiteral("Unknown") : p.eye,
                                          standard_pivot::clean_name(p.timestamp));
            const QString target = dest.filePath(name);
            // QFile::copy does not overwrite, so an earlier export has to go first.
            QFile::remove(target);
            if (QFile::copy(p.pivot_path, target)) out << target;
            else say(QStringLiteral("⚠️ Copie impossible: ") + p.pivot_path);
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur export pivots: ") + QString::fromUtf8(e.what()));
        return {};
    }
    return out;
}

int clean_old_pivots(int days_old)
{
    int deleted = 0;
    try {
        // Recorded pivots are collected before anything is removed: if the store cannot be read,
        // the exception skips the loop and no file is deleted.
        QSet<QString> kept;
        for (const QString& path : record_store::RecordStore().image_paths_of_type(QString(kPivotImageType)))
            kept.insert(QFileInfo(path).absoluteFilePath());
        const QDateTime limit = QDateTime::currentDateTime().addDays(-days_old);
        const QDir dir(get_pivots_folder());
        for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
            // With days_old at 30, an unrecorded file changed 31 days ago goes and one changed 29
            // days ago stays; recorded files stay whatever their age.
            if (info.lastModified() >= limit || kept.contains(info.absoluteFilePath())) continue;
            if (QFile::remove(info.absoluteFilePath())) ++deleted;
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur nettoyage pivots: ") + QString::fromUtf8(e.what()));
        return 0;
    }
    return deleted;
}

}  // namespace pivot_manager
