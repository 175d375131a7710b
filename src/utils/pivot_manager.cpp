#include "utils/pivot_manager.h"

#include "topographes/standard_pivot.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"
#include "utils/sqlite_db.h"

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

// Wearer id of an exact reference without creating one.
std::optional<qint64> find_wearer_id(sqlite_db::Connection& db, const QString& name)
{
    const auto rows = db.query(QStringLiteral("SELECT id FROM wearers WHERE reference = ?"), {name});
    if (rows.empty()) return std::nullopt;
    return rows.front().value(0).toLongLong();
}

// Paths of every "pivot_topography" image row.
QSet<QString> recorded_pivot_paths(sqlite_db::Connection& db)
{
    QSet<QString> out;
    for (const auto& row :
         db.query(QStringLiteral("SELECT path FROM images WHERE image_type = ?"), {QString(kPivotImageType)}))
        out.insert(QFileInfo(row.value(0).toString()).absoluteFilePath());
    return out;
}

}  // namespace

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
    return QStringLiteral("%1_%2_%3_%4_%5.json")
        .arg(wearer_id)
        .arg(pivot_name_part(patient_name), standard_pivot::clean_name(eye), standard_pivot::stamp(when),
             standard_pivot::clean_name(topograph_type));
}

std::optional<qint64> get_or_create_wearer_id(const QString& patient_name)
{
    try {
        sqlite_db::Connection db = database::connect_plain(database::DB_PATH());
        if (const auto id = find_wearer_id(db, patient_name)) {
            say(QStringLiteral("✅ Porteur existant trouvé: %1 (ID: %2)").arg(patient_name).arg(*id));
            return id;
        }
        try {
            sqlite_db::Transaction tx(db);
            db.run(QStringLiteral("INSERT INTO wearers (reference) VALUES (?)"), {patient_name});
            const qint64 id = db.last_insert_rowid();
            tx.commit();
            say(QStringLiteral("✅ Nouveau porteur créé: %1 (ID: %2)").arg(patient_name).arg(id));
            return id;
        } catch (const sqlite_db::SqliteError& e) {
            // Another writer inserted the same name in between: its row is ours.
            if (e.primary_code() != 19 /* SQLITE_CONSTRAINT */) throw;
            if (const auto id = find_wearer_id(db, patient_name)) {
                say(QStringLiteral("✅ Porteur existant trouvé: %1 (ID: %2)").arg(patient_name).arg(*id));
                return id;
            }
            throw;
        }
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
        sqlite_db::OpenOptions options;
        options.create = false;  // a lookup never makes the database
        sqlite_db::Connection db(database::DB_PATH(), options);
        if (!sqlite_db::table_exists(db, QStringLiteral("wearers"))) return std::nullopt;
        return find_wearer_id(db, reference);
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Porteur introuvable (%1): %2").arg(reference, QString::fromUtf8(e.what())));
    }
    return std::nullopt;
}

QSet<QString> stored_pivot_paths(const WearerRef& wearer)
{
    QSet<QString> out;
    try {
        sqlite_db::OpenOptions options;
        options.create = false;
        sqlite_db::Connection db(database::DB_PATH(), options);
        if (!sqlite_db::table_exists(db, QStringLiteral("historique"))) return out;
        const QString select = QStringLiteral("SELECT pivot_path_od, pivot_path_os FROM historique WHERE ");
        const auto rows = wearer.id ? db.query(select + QStringLiteral("wearer_id = ?"), {*wearer.id})
                                    : db.query(select + QStringLiteral("nom = ?"), {wearer.name});
        for (const auto& row : rows)
            for (int column : {0, 1}) {
                const QString path = row.value(column).toString();
                if (!path.trimmed().isEmpty()) out.insert(QFileInfo(path).absoluteFilePath());
            }
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Pivots enregistrés illisibles: ") + QString::fromUtf8(e.what()));
        out.clear();
    }
    return out;
}

bool file_name_names_wearer(const QString& file_name, const WearerRef& wearer)
{
    const QString base = QFileInfo(file_name).completeBaseName();
    static const QRegularExpression own_form(QStringLiteral("^(\\d+)_([A-Za-z0-9]+)_(OD|OS)_\\d{8}_\\d{6}_"));
    const auto m = own_form.match(base);
    if (m.hasMatch()) {
        const qint64 id = m.captured(1).toLongLong();
        if (id > 0 && wearer.id) return id == *wearer.id;
        const QString name = pivot_name_part(wearer.name);
        return name != QLatin1String("Unknown") && m.captured(2) == name;
    }
    const QString token = standard_pivot::clean_name(wearer.name);
    if (token.isEmpty()) return false;
    for (int at = base.indexOf(token); at >= 0; at = base.indexOf(token, at + 1)) {
        const int end = at + token.size();
        const bool starts = at == 0 || base.at(at - 1) == QLatin1Char('_');
        const bool ends = end == base.size() || base.at(end) == QLatin1Char('_');
        if (starts && ends) return true;
    }
    return false;
}

QString like_contains_pattern(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

std::vector<PatientPivot> get_patient_pivots(const QString& patient_name)
{
    std::vector<PatientPivot> out;
    try {
        sqlite_db::Connection db = database::connect_plain(database::DB_PATH());
        QStringList paths;
        const auto rows = db.query(
            QStringLiteral("SELECT i.path FROM images i "
                           "LEFT JOIN historique h ON h.id = i.entry_id "
                           "LEFT JOIN wearers w ON w.id = h.wearer_id "
                           "WHERE i.image_type = ? AND (w.reference = ? OR i.path LIKE ? ESCAPE '\\') "
                           "ORDER BY i.rowid"),
            {QString(kPivotImageType), patient_name, like_contains_pattern(patient_name)});
        for (const auto& row : rows) paths << row.value(0).toString();

        if (const auto id = find_wearer_id(db, patient_name)) {
            const QDir dir(get_pivots_folder());
            const QString prefix = QString::number(*id) + QLatin1Char('_');
            for (const QFileInfo& info : dir.entryInfoList({prefix + QStringLiteral("*.json")}, QDir::Files,
                                                           QDir::Name))
                paths << info.absoluteFilePath();
        }

        QSet<QString> seen;
        for (const QString& path : paths) {
            const QFileInfo info(path);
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
        QSet<QString> kept;
        {
            sqlite_db::Connection db = database::connect_plain(database::DB_PATH());
            kept = recorded_pivot_paths(db);
        }
        const QDateTime limit = QDateTime::currentDateTime().addDays(-days_old);
        const QDir dir(get_pivots_folder());
        for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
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
