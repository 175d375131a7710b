#pragma once
// The wearers, their history entries and the images attached to entries
// (the tables `wearers`, `historique` and `images` of calculs.sqlite) as
// typed rows, and the operations the program runs on them. Every statement
// on these three tables is written here; the pages and dialogs only call.
//
// Each operation is one block of the connection manager: foreign keys on, a
// locked file tried again, a commit at the end or nothing written at all.
// Failures reach the caller as db_manager::DatabaseError. Files that rows
// name are removed only once the rows are gone for good.

#include "utils/sqlite_db.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace history_columns {
struct Column;
}

namespace record_store {

// A stored value: nothing for NULL, else its text. The columns are TEXT, so
// a number written into one comes back as its text.
using Cell = std::optional<QString>;

// The cell's text; NULL reads as the empty text.
QString text(const Cell& cell);

// What a failed operation tells the practitioner: SQLite's own message
// when SQLite refused, else the failure's text.
QString failure_text(const std::exception& error);

struct Wearer {
    qint64 id = 0;
    QString reference;
};

// One eye's lens as a history entry stores it.
struct LensValues {
    Cell type;      // "VYR Night" or "VYR Night T"
    Cell s;         // column sphere_<eye>: the lens S, not the refraction
    Cell p;
    Cell m;
    Cell t;
    Cell diameter;  // column diametre_<eye>
    Cell zo;        // "5mm" or "6mm"
};

// The inputs one eye's lens was computed from.
struct InputEcho {
    Cell sphere;            // sphere_input_<eye>
    Cell cylinder;          // cylinder_input_<eye>
    Cell axis;              // axis_input_<eye>
    Cell corneal_diameter;  // diam_corneen_<eye>
    Cell k_flat;            // kflat_<eye>
    Cell k_steep;           // ksteep_<eye>
    Cell axis_flat;
    Cell exc_flat;
    Cell exc_steep;
};

struct EntryEye {
    LensValues lens;
    InputEcho inputs;
    Cell pivot_path;      // the eye's topography pivot file
    Cell topograph_type;  // the topographer that pivot came from

    // Every stored member compared (history_columns.cpp walks the columns).
    bool operator==(const EntryEye& o) const;
    bool operator!=(const EntryEye& o) const { return !(*this == o); }
};

// One `historique` row; its columns are declared in history_columns.
struct HistoryEntry {
    qint64 id = 0;  // 0 until saved
    Cell nom;
    Cell dvo;
    Cell date;     // "yyyy-MM-dd HH:mm:ss"
    Cell status;   // column statut: "saved", "pending" or "sent"
    Cell comment;  // column user_comment
    std::optional<qint64> wearer_id;
    // The reference of the wearer the entry names (read, never written).
    Cell wearer_reference;
    EntryEye od;
    EntryEye os;

    // "OD" gives the right eye, any other code the left one.
    const EntryEye& eye(const QString& code) const;
    EntryEye& eye(const QString& code);

    // The same value in every column (the wearer's reference is no column).
    bool operator==(const HistoryEntry& o) const;
    bool operator!=(const HistoryEntry& o) const { return !(*this == o); }
};

// One `images` row. The table has no key: a row is its entry and path.
struct ImageRow {
    qint64 entry_id = 0;
    QString path;
    QString image_type;  // empty when the file has no such column
};

// What became of the file of a removed image.
enum class FileFate {
    Removed,
    StillUsed,  // another row still names it
    Missing,
    Outside,    // not a file inside the data folder: never removed
    Failed,
};

// Adds one image row to the entry being saved (see save_entry).
using AddImage = std::function<void(const QString& path, const QString& image_type)>;

class RecordStore {
public:
    // The main database (DB_PATH) unless told otherwise.
    RecordStore();
    explicit RecordStore(QString db_path);

    const QString& db_path() const { return db_path_; }

    // ---- wearers

    // The wearers whose reference contains the text (all of them for an
    // empty text; a text of digits also finds the wearer of that id),
    // ordered by reference. The text is used as the user typed it.
    std::vector<Wearer> find_wearers(const QString& filter_text) const;
    // The wearer whose reference is exactly that text (case and blanks count).
    std::optional<Wearer> find_wearer(const QString& reference) const;
    // The same, nothing rather than an error when the database file or its
    // table does not exist: a lookup never makes the file.
    std::optional<qint64> lookup_wearer_id(const QString& reference) const;
    // The id of that wearer, created (and committed) when missing. A writer
    // that creates the same wearer meanwhile is found, not duplicated.
    qint64 wearer_id(const QString& reference);
    // Deletes the wearer, its entries, their image rows, then their files
    // (see delete_entry); the number of entries deleted.
    int delete_wearer(qint64 wearer_id);

    // ---- history entries

    // Every entry with its wearer's reference, newest date first (the newer
    // id first within one date).
    std::vector<HistoryEntry> list_entries() const;
    // The wearer's entries, newest date first.
    std::vector<HistoryEntry> entries_of_wearer(qint64 wearer_id) const;
    // One entry with its wearer's reference.
    std::optional<HistoryEntry> entry(qint64 entry_id) const;
    // The pivot paths stored on a wearer's entries: those of its id when
    // known, else those saved under the exact name in `nom`. Empty texts
    // are left out; an absent database or table gives nothing.
    QStringList stored_pivot_paths(std::optional<qint64> wearer_id, const QString& nom) const;

    // Inserts the entry (its id and wearer reference are not read) and
    // returns the new id. `attach`, when given, runs inside the same
    // transaction with the new id and may add image rows; an image row that
    // fails may be caught there without losing the entry.
    using Attach = std::function<void(qint64 entry_id, const AddImage& add_image)>;
    qint64 save_entry(const HistoryEntry& entry, const Attach& attach = {});

    std::optional<QString> status(qint64 entry_id) const;
    // An id that names no entry changes nothing.
    void set_status(qint64 entry_id, const QString& status);
    void update_comment(qint64 entry_id, const QString& comment);
    // The notes and the `nom` column (the wearer record stays as it is).
    void update_comment_and_name(qint64 entry_id, const QString& comment, const QString& nom);
    // `nom`, `dvo` and both eyes' seven lens values, as given.
    void update_lens_values(qint64 entry_id, const QString& nom, const QString& dvo, const LensValues& od,
                            const LensValues& os);

    // Deletes the entry: its image rows and its row in one transaction,
    // then the files they named (only files inside the data folder, and not
    // one that another entry's row still names) and the entry's order
    // pivots ("*_Order<id>_*.json" in "data/pivots" under the working
    // folder). A file that cannot be removed is logged and skipped.
    void delete_entry(qint64 entry_id);

    // ---- images

    // The entry's image rows in table order; without the image_type column
    // (a file from before it) the paths alone.
    std::vector<ImageRow> images_of_entry(qint64 entry_id) const;
    // Adds a row; without the image_type column the row is stored untyped.
    void add_image(qint64 entry_id, const QString& path, const QString& image_type);
    // Adds one row per type in one transaction.
    void add_images(qint64 entry_id, const QString& path, const QStringList& image_types);
    // Deletes the entry's rows of that path, then its file unless another
    // row still names it.
    FileFate remove_image(qint64 entry_id, const QString& path);
    // Deletes all the entry's image rows, then each file they named that no
    // other row names.
    void remove_all_images(qint64 entry_id);
    // Paths of the images of that type.
    QStringList image_paths_of_type(const QString& image_type) const;
    // Paths of the images of that type whose entry is the wearer's or whose
    // path holds the reference, in table order.
    QStringList wearer_image_paths(const QString& image_type, const QString& reference) const;

private:
    QString db_path_;
};

// Declared columns of an entry with their values: a pulled row carries only
// some, and the ones it lacks stay as they are (or take their default).
using ColumnValues = std::vector<std::pair<const history_columns::Column*, QVariant>>;

// The statements of a LAN pull on the wearers and the entries, run on the
// caller's plain connection inside its transaction: a pull writes its
// wearers, its entries and its row map together or not at all.
class PullWriter {
public:
    explicit PullWriter(sqlite_db::Connection& db);

    std::optional<qint64> wearer_named(const QVariant& reference);
    // The wearer's reference; nothing when there is no such wearer.
    std::optional<QVariant> wearer_reference(qint64 wearer_id);
    bool wearer_exists(qint64 wearer_id);
    bool entry_exists(qint64 entry_id);
    // The entry's stored row; nothing when there is no such entry.
    std::optional<sqlite_db::Row> entry_row(qint64 entry_id);

    qint64 add_wearer(const QVariant& reference);
    void rename_wearer(qint64 wearer_id, const QVariant& reference);
    qint64 add_entry(const ColumnValues& values);
    // Nothing to change with no values.
    void update_entry(qint64 entry_id, const ColumnValues& values);

private:
    sqlite_db::Connection& db_;
    sqlite_db::Statement wearer_exists_;
    sqlite_db::Statement entry_exists_;
};

}  // namespace record_store
