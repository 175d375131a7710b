#pragma once
// The columns of the history table `historique`, declared once: each one's
// name, SQL type, the member of HistoryEntry that holds it, whether the LAN
// server shares it and when older files gained it. The local creation
// statement and migration, the record store's row reading and writing,
// equality of entries, the LAN server's schema, migration and allowed
// columns, and the columns a LAN pull takes are all derived from it.
//
// A new column is one new row at the end of the table in
// history_columns.cpp, `appended` (a value of the entry:
// entry<&HistoryEntry::member>(name, type, since, true)), with a `Since` step
// after the others, and its member: files made before it gain it on open,
// the server's too when it is shared.

#include "utils/record_store.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace history_columns {

using record_store::Cell;
using record_store::EntryEye;
using record_store::HistoryEntry;

enum class Eye { None, OD, OS };

enum class Role {
    Key,         // id: the row's own number, never written by the store
    Value,       // a text of the entry or of one eye
    WearerLink,  // wearer_id: a wearer of the same database
};

enum class Group { Entry, Lens, Inputs, Topography };

// When a column came. A table made before it gains it on open, in this order.
enum class Since { First, WearerLink, Topography, Comment };

struct Column {
    const char* name;
    const char* sql_type;     // what follows the name in the local creation statement
    const char* server_type;  // the same on the LAN server; nullptr: kept locally only
    Role role;
    Group group;
    Eye eye;
    Cell& (*entry_cell)(HistoryEntry&);  // Value columns of the entry itself
    Cell& (*eye_cell)(EntryEye&);        // Value columns of one eye
    const char* result_key;              // lens value key of a result map ("S"); see result_key()
    Since since;
    // Not in the creation statement, the local one nor the server's: added
    // right after it, on new files too, so that new files store the
    // statement that earlier versions stored.
    bool appended;
};

// The declaration, in table order.
const std::vector<Column>& columns();
// The declared column of that name; throws std::out_of_range for another.
const Column& column(const QString& name);
// The column that links an entry to its wearer (wearer_id).
const Column& wearer_link();
// The right eye's columns: each member of EntryEye exactly once.
const std::vector<const Column*>& eye_columns();
// The columns of one group (both eyes), in table order.
std::vector<const Column*> group(Group group);

// Every name, in table order.
QStringList names();
bool shared(const Column& column);

// "CREATE TABLE IF NOT EXISTS historique (...)" with the columns that are
// not appended, exactly as the files store it.
QString create_statement();
// Every column but the key, in the order a table made before them gains them.
std::vector<const Column*> migration_order();

// "id INTEGER PRIMARY KEY AUTOINCREMENT", "nom TEXT", ...: the shared
// columns that are not appended, as the server's creation statement
// declares them, in table order.
QStringList server_definitions();
// The shared columns a client may write (all shared columns but the key).
QStringList server_writable();

// The key of an eye column's value in a lens result map ("S", "kflat",
// "pivot_path"); empty for the lens type (its own rule) and entry columns.
QString result_key(const Column& column);

// The entry's text of a Value column.
Cell& cell(const Column& column, HistoryEntry& entry);
const Cell& cell(const Column& column, const HistoryEntry& entry);
// The entry's value of the column as a bound parameter (NULL for nothing).
QVariant value(const Column& column, const HistoryEntry& entry);
// Sets the entry's value of the column from a stored value (NULL or an
// absent column reads as nothing).
void set(const Column& column, HistoryEntry& entry, const QVariant& stored);
// The eye's value of an eye column.
const Cell& eye_value(const Column& column, const EntryEye& eye);

}  // namespace history_columns
