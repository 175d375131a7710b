/*
 * Reads and writes the SQLite tables `historique`, `wearers` and `images`, and removes the files
 * that deleted rows named. RecordStore keeps only a database path: its methods open their own
 * DatabaseManager and run their SQL inside db.with, so each call stands alone. SELECT results,
 * INSERTs and UPDATEs of entries share one column declaration, history_columns, which keeps names
 * and values in step. Deletions follow a fixed order: collect file paths, delete rows, ask which
 * files are still named, and touch the disk after db.with has returned. PullWriter instead works
 * on a connection its caller supplies and opens no transaction itself.
 */
#include "utils/record_store.h"

#include "utils/database.h"
#include "utils/db_manager.h"
#include "utils/entry_images.h"
#include "utils/helpers.h"
#include "utils/history_columns.h"
#include "utils/logger_config.h"
#include "utils/sqlite_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace record_store {

namespace {

using db_manager::DatabaseManager;
using sqlite_db::Row;

const logger_config::ModuleLogger logger("utils.record_store");

using helpers::u8;

// Keeps SQL NULL apart from an empty string: NULL becomes nullopt, '' becomes a Cell holding "".
// Other types are stored as their text, so the number 12 becomes "12".
Cell cell(const QVariant& value)
{
    if (value.isNull() || !value.isValid()) return std::nullopt;
    return value.toString();
}

// Every column of the entry and its wearer's reference; `h.*` so that a
// file whose columns sit in another order (older migrations) reads the same.
const char* const kEntrySelect =
    "SELECT h.*, w.reference AS wearer_reference FROM historique h LEFT JOIN wearers w ON w.id = h.wearer_id ";

// Reads by column name, never by position, so it serves both the joined kEntrySelect and the plain
// "SELECT * FROM historique" of stored_pivot_paths, whose rows have no wearer_reference column.
HistoryEntry entry_from_row(const Row& row)
{
    HistoryEntry entry;
    for (const history_columns::Column& c : history_columns::columns())
        history_columns::set(c, entry, row.value(QLatin1String(c.name)));
    entry.wearer_reference = cell(row.value("wearer_reference"));
    return entry;
}

// Column names come from the declaration only; every value is bound.
QString insert_statement(const QString& table, const std::vector<const history_columns::Column*>& columns)
{
    // "() VALUES ()" is not valid SQLite, so a row without any given column needs this form.
    // PullWriter::add_entry gets here when it is handed no values.
    if (columns.empty()) return "INSERT INTO " + table + " DEFAULT VALUES";
    // Names and marks grow together, one "?" per column: nom and dvo give two names and "?, ?".
    // The caller must bind its values in the order of the columns passed in.
    QStringList names, marks;
    for (const history_columns::Column* c : columns) {
        names << sqlite_db::quote_identifier(QLatin1String(c->name));
        marks << QStringLiteral("?");
    }
    return "INSERT INTO " + table + " (" + names.join(", ") + ") VALUES (" + marks.join(", ") + ")";
}

// The id is the last placeholder, so callers append it after the column values. At least one
// column is required, since "SET WHERE" does not parse: update_entry returns early for an empty
// list, and update_lens_values always passes nom and dvo.
QString update_statement(const QString& table, const std::vector<const history_columns::Column*>& columns)
{
    QStringList assignments;
    for (const history_columns::Column* c : columns)
        assignments << sqlite_db::quote_identifier(QLatin1String(c->name)) + " = ?";
    return "UPDATE " + table + " SET " + assignments.join(", ") + " WHERE id = ?";
}

std::vector<HistoryEntry> entries_from(const std::vector<Row>& rows)
{
    std::vector<HistoryEntry> out;
    out.reserve(rows.size());
    for (const Row& row : rows) out.push_back(entry_from_row(row));
    return out;
}

// "data/pivots" under the working folder, where the order pivots of saved
// entries are written.
QString order_pivots_folder() { return QDir::current().absoluteFilePath(QStringLiteral("data/pivots")); }

// Compares the path exactly as stored. Ask only after the rows being dropped are deleted in the
// same transaction, otherwise those rows themselves count as users of the file.
bool path_still_used(DatabaseManager& db, const QString& path)
{
    return !db.execute(QStringLiteral("SELECT 1 FROM images WHERE path = ? LIMIT 1"), {path}, "one").empty();
}

// The files a deletion of entries removes.
struct EntryFiles {
    QStringList images;  // inside the data folder
    QStringList order_pivots;

    // Merges the files of several entries of one wearer. Images are checked for repeats because
    // entries can share a photo; pivots are appended unchecked, and remove_files passes over a
    // path that is already gone.
    void add(const EntryFiles& other)
    {
        for (const QString& path : other.images)
            if (!images.contains(path)) images << path;
        order_pivots << other.order_pivots;
    }
};

// Read inside the deleting transaction: the entry's image files inside the
// data folder and its order pivots. A failed query is logged and ends the
// list; the deletion goes on.
EntryFiles entry_files(DatabaseManager& db, qint64 entry_id)
{
    EntryFiles files;
    try {
        for (const Row& row : db.execute(QStringLiteral("SELECT path FROM images WHERE entry_id = ?"), {entry_id})) {
            const QString path = text(cell(row.value(0)));
            // Rows whose file has already disappeared need no removal and no warning.
            if (path.isEmpty() || !QFileInfo::exists(path)) continue;
            if (!entry_images::removable_data_file(path)) {
                logger()->info((u8("   ⚠️ Impossible de supprimer ") + path +
                                QStringLiteral(": not a file inside the data folder"))
                                   .toStdString());
                // Only the file is left out here; the `images` row that names it is still deleted
                // by the caller.
                continue;
            }
            // One photo can have several rows for the same entry, one per image type, so the path
            // is kept once.
            if (!files.images.contains(path)) files.images << path;
        }

        const QDir pivots(order_pivots_folder());
        if (pivots.exists()) {
            // The underscore after the id keeps ids apart: for entry 12, "a_Order12_b.json"
            // matches but "a_Order123_b.json" does not. The dot option lets the pattern span a
            // line break in a file name.
            const QRegularExpression order_pivot(QStringLiteral("^.*_Order%1_.*\\.json$").arg(entry_id),
                                                 QRegularExpression::DotMatchesEverythingOption);
            for (const QFileInfo& info : pivots.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
                // Links are passed over, so what gets listed for removal is a real file of the
                // pivot folder.
                if (!order_pivot.match(info.fileName()).hasMatch() || info.isSymLink()) continue;
                files.order_pivots << info.absoluteFilePath();
            }
        }
    } catch (const std::exception& e) {
        logger()->error((QStringLiteral(" Erreur suppression fichiers entry ") + QString::number(entry_id) +
                         QStringLiteral(": ") + QString::fromUtf8(e.what()))
                            .toStdString());
    }
    // After an error this still returns what was gathered before it, so those files can go while
    // later ones stay on disk.
    return files;
}

// What may go once the deletion is committed: the order pivots, and the
// images that no remaining row names (a copied entry may share a photo).
QStringList unused_files(DatabaseManager& db, const EntryFiles& files)
{
    // Must run after the DELETEs and inside their transaction: before them, the entry's own rows
    // would make each of its images look used. Order pivots are not looked up in `images`; their
    // file name alone ties them to the entry.
    QStringList out;
    for (const QString& path : files.images)
        if (!path_still_used(db, path)) out << path;
    return out << files.order_pivots;
}

// Removes files once the rows that named them are committed; one that
// cannot be removed is logged and skipped.
void remove_files(const QStringList& files)
{
    // Failures end here as debug messages. The rows are already gone, so there is nothing left to
    // roll back and the remaining files still get their turn.
    for (const QString& path : files) {
        QFile file(path);
        if (!file.exists()) continue;  // a photo of both eyes is listed once per entry
        const bool pivot = path.endsWith(QLatin1String(".json"));
        if (file.remove())
            logger()->debug(((pivot ? u8("   🗑️ Pivot supprimé: ") : u8("   🗑️ Image supprimée: ")) +
                             QFileInfo(path).fileName())
                                .toStdString());
        else
            logger()->debug((u8("   ⚠️ Impossible de supprimer ") + path + QStringLiteral(": ") + file.errorString())
                                .toStdString());
    }
}

// A file whose rows are gone: removed when it is a file of the data folder.
FileFate remove_unused_file(const QString& path)
{
    // Existence is tested first, so a vanished file outside the data folder reports Missing rather
    // than Outside. Nothing is logged; the outcome is in the returned value.
    if (!QFileInfo::exists(path)) return FileFate::Missing;
    if (!entry_images::removable_data_file(path)) return FileFate::Outside;
    return QFile::remove(path) ? FileFate::Removed : FileFate::Failed;
}

}  // namespace

// Folds NULL and the empty string together, for callers to whom the difference does not matter.
QString text(const Cell& cell) { return cell.value_or(QString()); }

// Prefers the message of the underlying cause when a DatabaseError carries one. Other exceptions,
// and a DatabaseError without a cause, give their what() text read as UTF-8.
QString failure_text(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const db_manager::DatabaseError*>(&error); failure && failure->cause())
        return failure->cause()->message();
    return QString::fromUtf8(error.what());
}

// Only the exact code "OD" selects the right-hand member; anything else, including "od" or an
// empty string, gets os.
const EntryEye& HistoryEntry::eye(const QString& code) const { return code == QLatin1String("OD") ? od : os; }
EntryEye& HistoryEntry::eye(const QString& code) { return code == QLatin1String("OD") ? od : os; }

RecordStore::RecordStore() : RecordStore(database::DB_PATH()) {}

// Opens nothing yet, so a wrong path shows up in the first method that uses it.
RecordStore::RecordStore(QString db_path) : db_path_(std::move(db_path)) {}

// ---------------------------------------------------------------- wearers

std::vector<Wearer> RecordStore::find_wearers(const QString& filter_text) const
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString pattern = QLatin1Char('%') + filter_text + QLatin1Char('%');
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) {
        // Three searches: no filter lists every wearer, digits alone match an id or part of a
        // reference, and other text matches part of a reference. "12" therefore finds the wearer
        // with id 12 as well as one called "A123".
        if (filter_text.isEmpty()) return d.execute(QStringLiteral("SELECT id, reference FROM wearers ORDER BY reference"));
        if (digits.match(filter_text).hasMatch())
            return d.execute(
                QStringLiteral("SELECT id, reference FROM wearers WHERE id = ? OR reference LIKE ? ORDER BY reference"),
                {filter_text, pattern});
        return d.execute(QStringLiteral("SELECT id, reference FROM wearers WHERE reference LIKE ? ORDER BY reference"),
                         {pattern});
    });
    std::vector<Wearer> out;
    out.reserve(rows.size());
    for (const Row& row : rows) out.push_back({row.value(0).toLongLong(), text(cell(row.value(1)))});
    return out;
}

// Matches the whole reference, unlike the partial search of find_wearers. A database error is not
// caught here and reaches the caller, so nullopt means that the query ran and found no row.
std::optional<Wearer> RecordStore::find_wearer(const QString& reference) const
{
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) {
        return d.execute(QStringLiteral("SELECT id, reference FROM wearers WHERE reference = ?"), {reference}, "one");
    });
    if (rows.empty()) return std::nullopt;
    return Wearer{rows.front().value(0).toLongLong(), text(cell(rows.front().value(1)))};
}

std::optional<qint64> RecordStore::lookup_wearer_id(const QString& reference) const
{
    // The file and then the table are checked before the query, so a database that is not there
    // yet reads as "no such wearer" instead of an error. find_wearer has no such checks.
    if (!QFileInfo(db_path_).isFile()) return std::nullopt;
    DatabaseManager db(db_path_);
    return db.with([&](DatabaseManager& d) -> std::optional<qint64> {
        if (!d.table_exists(QStringLiteral("wearers"))) return std::nullopt;
        const auto rows =
            d.execute(QStringLiteral("SELECT id FROM wearers WHERE reference = ?"), {reference}, "one");
        if (rows.empty()) return std::nullopt;
        return rows.front().value(0).toLongLong();
    });
}

// Finds the wearer or creates it. Two writers can both see no row and both insert; the one refused
// by a constraint searches again and returns the other's id, while other database errors are
// thrown on.
qint64 RecordStore::wearer_id(const QString& reference)
{
    if (const auto found = find_wearer(reference)) return found->id;
    try {
        DatabaseManager db(db_path_);
        return db.with([&](DatabaseManager& d) {
            d.execute(QStringLiteral("INSERT INTO wearers (reference) VALUES (?)"), {reference}, "none");
            // The last insert id belongs to the connection, so it is read inside the same db.with,
            // straight after the INSERT.
            return *d.last_insert_id();
        });
    } catch (const db_manager::DatabaseError& e) {
        // Another writer created the same wearer in between: its row is ours.
        if (!e.cause() || e.cause()->primary_code() != 19 /* SQLITE_CONSTRAINT */) throw;
        // If there is still no such row, something other than a duplicate reference broke the
        // constraint, and the error goes on to the caller.
        if (const auto found = find_wearer(reference)) return found->id;
        throw;
    }
}

// Deletes a wearer with its entries, their image rows and their files, and returns how many
// entries it had, which may be 0.
int RecordStore::delete_wearer(qint64 wearer_id)
{
    QStringList files;
    DatabaseManager db(db_path_);
    const int entries = db.with([&](DatabaseManager& d) {
        const auto ids = d.execute(QStringLiteral("SELECT id FROM historique WHERE wearer_id = ?"), {wearer_id});
        EntryFiles found;
        // Files are collected while the rows still exist, because their paths are read from
        // `images`.
        for (const Row& row : ids) found.add(entry_files(d, row.value(0).toLongLong()));
        // Images go first: the subquery finds them through `historique`, so once the entries were
        // deleted it would match nothing.
        d.execute(QStringLiteral("DELETE FROM images WHERE entry_id IN (SELECT id FROM historique WHERE wearer_id = ?)"),
                  {wearer_id}, "none");
        d.execute(QStringLiteral("DELETE FROM historique WHERE wearer_id = ?"), {wearer_id}, "none");
        d.execute(QStringLiteral("DELETE FROM wearers WHERE id = ?"), {wearer_id}, "none");
        // A photo shared only among this wearer's entries is unused by now and goes; one that
        // another wearer's entry also names stays.
        files = unused_files(d, found);
        return static_cast<int>(ids.size());
    });
    // Only now: a deletion that does not commit keeps its files.
    remove_files(files);
    return entries;
}

// ---------------------------------------------------------------- entries

std::vector<HistoryEntry> RecordStore::list_entries() const
{
    DatabaseManager db(db_path_);
    return entries_from(db.with([](DatabaseManager& d) {
        // Entries with the same date are ordered by id, the higher first, so the list does not
        // shuffle between calls. The LEFT JOIN keeps entries that have no matching wearer.
        return d.execute(QLatin1String(kEntrySelect) + QStringLiteral("ORDER BY h.date DESC, h.id DESC"));
    }));
}

std::vector<HistoryEntry> RecordStore::entries_of_wearer(qint64 wearer_id) const
{
    DatabaseManager db(db_path_);
    // An unknown wearer and one without entries both give an empty list.
    return entries_from(db.with([&](DatabaseManager& d) {
        return d.execute(QLatin1String(kEntrySelect) + QStringLiteral("WHERE h.wearer_id = ? ORDER BY h.date DESC"),
                         {wearer_id});
    }));
}

std::optional<HistoryEntry> RecordStore::entry(qint64 entry_id) const
{
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) {
        return d.execute(QLatin1String(kEntrySelect) + QStringLiteral("WHERE h.id = ?"), {entry_id}, "one");
    });
    if (rows.empty()) return std::nullopt;
    return entry_from_row(rows.front());
}

QStringList RecordStore::stored_pivot_paths(std::optional<qint64> wearer_id, const QString& nom) const
{
    // A missing database file or `historique` table gives an empty list; a query that fails still
    // throws.
    if (!QFileInfo(db_path_).isFile()) return {};
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) -> std::vector<Row> {
        if (!d.table_exists(QStringLiteral("historique"))) return {};
        const QString select = QStringLiteral("SELECT * FROM historique WHERE ");
        // A known id decides alone and nom is then ignored, so entries saved under another name
        // are found too. Without an id, nom must match exactly.
        return wearer_id ? d.execute(select + QStringLiteral("wearer_id = ?"), {*wearer_id})
                         : d.execute(select + QStringLiteral("nom = ?"), {nom});
    });
    QStringList out;
    for (const HistoryEntry& entry : entries_from(rows))
        for (const EntryEye* eye : {&entry.od, &entry.os}) {
            const QString path = text(eye->pivot_path);
            // Trimming only tests for blank paths; the path is returned as stored. Each entry
            // gives OD before OS, and repeated paths are kept.
            if (!path.trimmed().isEmpty()) out << path;
        }
    return out;
}

// Inserts a new row and returns its id, whatever key the given entry holds. The optional attach
// callback adds image rows in the same transaction, so entry and images are committed together.
qint64 RecordStore::save_entry(const HistoryEntry& entry, const Attach& attach)
{
    std::vector<const history_columns::Column*> columns;
    QVariantList values;
    for (const history_columns::Column& c : history_columns::columns()) {
        // Leaving the key out lets SQLite assign the id. Column and value are appended in the same
        // pass, which keeps each "?" matched to its value.
        if (c.role == history_columns::Role::Key) continue;
        columns.push_back(&c);
        values << history_columns::value(c, entry);
    }
    const QString insert = insert_statement(QStringLiteral("historique"), columns);

    DatabaseManager db(db_path_);
    return db.with([&](DatabaseManager& d) {
        d.execute(insert, values, "none");
        const qint64 id = *d.last_insert_id();
        // attach runs once the id is known and before db.with ends. The function it receives
        // refers to the open manager d, so it must not be kept and called after attach returns.
        if (attach)
            attach(id, [&d, id](const QString& path, const QString& image_type) {
                d.execute(QStringLiteral("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, ?)"),
                          {id, path, image_type}, "none");
            });
        return id;
    });
}

std::optional<QString> RecordStore::status(qint64 entry_id) const
{
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) {
        return d.execute(QStringLiteral("SELECT statut FROM historique WHERE id = ?"), {entry_id}, "one");
    });
    // Nothing means there is no such entry; an entry whose statut is NULL gives an empty string.
    if (rows.empty()) return std::nullopt;
    return text(cell(rows.front().value(0)));
}

// An unknown id changes no row and raises no error, so callers cannot tell from this call whether
// the entry exists. The same holds for the other UPDATE methods below.
void RecordStore::set_status(qint64 entry_id, const QString& status)
{
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        d.execute(QStringLiteral("UPDATE historique SET statut = ? WHERE id = ?"), {status, entry_id}, "none");
    });
}

void RecordStore::update_comment(qint64 entry_id, const QString& comment)
{
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        d.execute(QStringLiteral("UPDATE historique SET user_comment = ? WHERE id = ?"), {comment, entry_id}, "none");
    });
}

// One statement sets both columns, so the comment and the name change together or not at all.
void RecordStore::update_comment_and_name(qint64 entry_id, const QString& comment, const QString& nom)
{
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        d.execute(QStringLiteral("UPDATE historique SET user_comment = ?, nom = ? WHERE id = ?"),
                  {comment, nom, entry_id}, "none");
    });
}

void RecordStore::update_lens_values(qint64 entry_id, const QString& nom, const QString& dvo, const LensValues& od,
                                     const LensValues& os)
{
    // A scratch entry lets history_columns::value read the edited values as it would from a full
    // one. Its other members keep their defaults and are not written, because only nom, dvo and
    // the Lens group are listed below.
    HistoryEntry edited;
    edited.nom = nom;
    edited.dvo = dvo;
    edited.od.lens = od;
    edited.os.lens = os;
    std::vector<const history_columns::Column*> columns = {&history_columns::column("nom"),
                                                           &history_columns::column("dvo")};
    // The whole group is written, changed or not, so the caller must pass complete lens values for
    // both eyes.
    for (const history_columns::Column* c : history_columns::group(history_columns::Group::Lens)) columns.push_back(c);
    QVariantList params;
    for (const history_columns::Column* c : columns) params << history_columns::value(*c, edited);
    // Bound to the closing "WHERE id = ?", so it has to come after the column values.
    params << entry_id;
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) { d.execute(update_statement(QStringLiteral("historique"), columns), params, "none"); });
}

// Follows the same order as delete_wearer for a single entry. The wearer's row stays, even when
// this was its last entry.
void RecordStore::delete_entry(qint64 entry_id)
{
    QStringList files;
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        const EntryFiles found = entry_files(d, entry_id);
        d.execute(QStringLiteral("DELETE FROM images WHERE entry_id = ?"), {entry_id}, "none");
        d.execute(QStringLiteral("DELETE FROM historique WHERE id = ?"), {entry_id}, "none");
        files = unused_files(d, found);
    });
    // Only now: a deletion that does not commit keeps its files.
    remove_files(files);
}

// ---------------------------------------------------------------- images

std::vector<ImageRow> RecordStore::images_of_entry(qint64 entry_id) const
{
    DatabaseManager db(db_path_);
    return db.with([&](DatabaseManager& d) {
        std::vector<ImageRow> out;
        // Tells which of the two queries filled rows, since the fallback has no second column to
        // read.
        bool typed = true;
        std::vector<Row> rows;
        try {
            rows = d.execute(QStringLiteral("SELECT path, image_type FROM images WHERE entry_id = ? ORDER BY rowid"),
                             {entry_id});
        } catch (const db_manager::DatabaseError&) {
            // Reached for instance when the table has no image_type column. The images are then
            // returned with an empty type; if this query fails as well, its error goes to the
            // caller.
            typed = false;
            rows = d.execute(QStringLiteral("SELECT path FROM images WHERE entry_id = ? ORDER BY rowid"), {entry_id});
        }
        for (const Row& row : rows)
            out.push_back({entry_id, text(cell(row.value(0))), typed ? text(cell(row.value(1))) : QString()});
        return out;
    });
}

void RecordStore::add_image(qint64 entry_id, const QString& path, const QString& image_type)
{
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        try {
            d.execute(QStringLiteral("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, ?)"),
                      {entry_id, path, image_type}, "none");
        } catch (const db_manager::DatabaseError&) {
            // Stores the path without its type when the first INSERT is refused. A second failure
            // is not caught here.
            d.execute(QStringLiteral("INSERT INTO images (entry_id, path) VALUES (?, ?)"), {entry_id, path}, "none");
        }
    });
}

// Adds one row per type for the same path, so two types make two rows and an empty list makes
// none. There is no untyped fallback as in add_image: one refused row ends the call with an error.
void RecordStore::add_images(qint64 entry_id, const QString& path, const QStringList& image_types)
{
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        for (const QString& type : image_types)
            d.execute(QStringLiteral("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, ?)"),
                      {entry_id, path, type}, "none");
    });
}

FileFate RecordStore::remove_image(qint64 entry_id, const QString& path)
{
    DatabaseManager db(db_path_);
    const bool still_used = db.with([&](DatabaseManager& d) {
        // The type is not part of the condition, so a photo stored under two types loses both rows
        // at once.
        d.execute(QStringLiteral("DELETE FROM images WHERE entry_id = ? AND path = ?"), {entry_id, path}, "none");
        return path_still_used(d, path);
    });
    // Another entry's row may share the file (a copied entry): it stays then.
    return still_used ? FileFate::StillUsed : remove_unused_file(path);
}

// Drops the entry's image rows and the files nobody else names, but leaves the entry itself and
// its order pivots in place.
void RecordStore::remove_all_images(qint64 entry_id)
{
    QStringList unused;
    DatabaseManager db(db_path_);
    db.with([&](DatabaseManager& d) {
        // The paths must be read before the DELETE, and their use checked after it.
        const auto rows = d.execute(QStringLiteral("SELECT path FROM images WHERE entry_id = ?"), {entry_id});
        d.execute(QStringLiteral("DELETE FROM images WHERE entry_id = ?"), {entry_id}, "none");
        for (const Row& row : rows) {
            const QString path = text(cell(row.value(0)));
            if (!path.isEmpty() && !unused.contains(path) && !path_still_used(d, path)) unused << path;
        }
    });
    // The outcomes are not reported: a file that is missing, outside the data folder or impossible
    // to remove is passed over.
    for (const QString& path : unused) remove_unused_file(path);
}

QStringList RecordStore::image_paths_of_type(const QString& image_type) const
{
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) {
        return d.execute(QStringLiteral("SELECT path FROM images WHERE image_type = ?"), {image_type});
    });
    QStringList out;
    // One element per row: a path stored twice appears twice, and a NULL path appears as an empty
    // string.
    for (const Row& row : rows) out << text(cell(row.value(0)));
    return out;
}

QStringList RecordStore::wearer_image_paths(const QString& image_type, const QString& reference) const
{
    DatabaseManager db(db_path_);
    const auto rows = db.with([&](DatabaseManager& d) {
        // The LEFT JOINs keep images whose entry or wearer row is gone; these can still match
        // through their path. ESCAPE names the backslash as the sign that makes "%" or "_" in a
        // reference count as plain characters.
        return d.execute(QStringLiteral("SELECT i.path FROM images i "
                                        "LEFT JOIN historique h ON h.id = i.entry_id "
                                        "LEFT JOIN wearers w ON w.id = h.wearer_id "
                                        "WHERE i.image_type = ? AND (w.reference = ? OR i.path LIKE ? ESCAPE '\\') "
                                        "ORDER BY i.rowid"),
                         {image_type, reference, sqlite_db::like_contains_pattern(reference)});
    });
    QStringList out;
    for (const Row& row : rows) out << text(cell(row.value(0)));
    return out;
}

// ---------------------------------------------------------------- LAN pull

namespace {

// Walks the list in the same order as columns_of. Statement and bound values must come from the
// same ColumnValues, or values would land in the wrong columns.
QVariantList values_of(const ColumnValues& values)
{
    QVariantList out;
    for (const auto& value : values) out << value.second;
    return out;
}

std::vector<const history_columns::Column*> columns_of(const ColumnValues& values)
{
    std::vector<const history_columns::Column*> out;
    for (const auto& value : values) out.push_back(value.first);
    return out;
}

// Prepared at its first use: a pull of wearers alone needs no entries table.
bool exists(sqlite_db::Connection& db, sqlite_db::Statement& statement, const char* sql, qint64 id)
{
    // The SQL text counts only on the first call; afterwards the prepared statement is reused.
    // Each Statement must therefore stay with one query, as wearer_exists_ and entry_exists_ do.
    if (!statement.handle()) statement = db.prepare(QLatin1String(sql));
    // The previous call may have stopped on a row, and SQLite refuses new bindings until the
    // statement is reset.
    statement.reset();
    statement.bind(1, id);
    return statement.step();
}

}  // namespace

// Grouping several calls into one transaction, and committing it, is up to whoever owns the
// connection.
PullWriter::PullWriter(sqlite_db::Connection& db) : db_(db) {}

std::optional<qint64> PullWriter::wearer_named(const QVariant& reference)
{
    const auto named = db_.query(QStringLiteral("SELECT id FROM wearers WHERE reference = ?"), {reference});
    if (named.empty()) return std::nullopt;
    return named.front().value(0).toLongLong();
}

// Two levels of absence: nullopt means no such wearer, while a null QVariant inside means the
// wearer exists with a NULL reference.
std::optional<QVariant> PullWriter::wearer_reference(qint64 wearer_id)
{
    const auto rows = db_.query(QStringLiteral("SELECT reference FROM wearers WHERE id = ?"), {wearer_id});
    if (rows.empty()) return std::nullopt;
    return rows.front().value(0);
}

bool PullWriter::wearer_exists(qint64 wearer_id)
{
    return exists(db_, wearer_exists_, "SELECT 1 FROM wearers WHERE id = ?", wearer_id);
}

bool PullWriter::entry_exists(qint64 entry_id)
{
    return exists(db_, entry_exists_, "SELECT 1 FROM historique WHERE id = ?", entry_id);
}

// Gives the row as stored, with its columns as the table has them, rather than a HistoryEntry.
std::optional<sqlite_db::Row> PullWriter::entry_row(qint64 entry_id)
{
    auto rows = db_.query(QStringLiteral("SELECT * FROM historique WHERE id = ?"), {entry_id});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// Inserts without looking for an existing wearer; wearer_named answers that beforehand. The id is
// read at once, before another insert on this connection replaces it.
qint64 PullWriter::add_wearer(const QVariant& reference)
{
    db_.run(QStringLiteral("INSERT INTO wearers (reference) VALUES (?)"), {reference});
    return db_.last_insert_rowid();
}

void PullWriter::rename_wearer(qint64 wearer_id, const QVariant& reference)
{
    db_.run(QStringLiteral("UPDATE wearers SET reference = ? WHERE id = ?"), {reference, wearer_id});
}

// Columns not listed take the table's defaults, and an empty list still adds a row.
qint64 PullWriter::add_entry(const ColumnValues& values)
{
    db_.run(insert_statement(QStringLiteral("historique"), columns_of(values)), values_of(values));
    return db_.last_insert_rowid();
}

void PullWriter::update_entry(qint64 entry_id, const ColumnValues& values)
{
    // Nothing to change, and an UPDATE without assignments would not parse.
    if (values.empty()) return;
    // Only the listed columns change. With nom and dvo given, the bound values are nom, dvo and
    // then the id, matching update_statement's closing placeholder.
    db_.run(update_statement(QStringLiteral("historique"), columns_of(values)), values_of(values) << entry_id);
}

}  // namespace record_store
