/*
 * Holds one constexpr table of columns and derives from it the SQL definitions, the name lists and
 * the reading, writing and comparing of entries. Each row carries a plain function that reaches
 * its member, so value(), set() and the equality operators walk the rows without naming members.
 * Static assertions check the table against itself and against the size of the structs, so a
 * mismatch stops the build. At run time the table is copied once into a constant vector, and the
 * other functions filter that vector or point into it.
 */
#include "utils/history_columns.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace history_columns {

using record_store::InputEcho;
using record_store::LensValues;

namespace {

// The member is a template argument, so each instantiation is an ordinary function whose address
// fits the plain pointer in Column and can stand in a constexpr table.
template <Cell HistoryEntry::*member>
Cell& of_entry(HistoryEntry& entry)
{
    return entry.*member;
}

// Takes an eye, not an entry, so one instantiation serves both the "_od" and the "_os" column;
// cell() picks the eye.
template <Cell LensValues::*member>
Cell& of_lens(EntryEye& eye)
{
    return eye.lens.*member;
}

template <Cell InputEcho::*member>
Cell& of_inputs(EntryEye& eye)
{
    return eye.inputs.*member;
}

template <Cell EntryEye::*member>
Cell& of_eye(EntryEye& eye)
{
    return eye.*member;
}

constexpr const char* kText = "TEXT";

// Both accessors are null, as they are for the wearer link: value(), set() and entry equality must
// deal with these two roles before they reach cell().
constexpr Column key(const char* name)
{
    return {name, "INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER PRIMARY KEY AUTOINCREMENT", Role::Key, Group::Entry,
            Eye::None, nullptr, nullptr, nullptr, Since::First, false};
}

template <Cell HistoryEntry::*member>
constexpr Column entry(const char* name, const char* type = kText, Since since = Since::First, bool appended = false)
{
    return {name, type, type, Role::Value, Group::Entry, Eye::None, &of_entry<member>, nullptr, nullptr, since, appended};
}

// The server's wearers are another table: its link is a plain integer there.
constexpr Column link_to_wearer(const char* name)
{
    return {name,      "INTEGER REFERENCES wearers(id)", "INTEGER", Role::WearerLink, Group::Entry, Eye::None,
            nullptr,   nullptr,                          nullptr,   Since::WearerLink, false};
}

template <Cell LensValues::*member>
constexpr Column lens(const char* name, Eye eye, const char* result_key)
{
    return {name, kText, kText, Role::Value, Group::Lens, eye, nullptr, &of_lens<member>, result_key, Since::First,
            false};
}

template <Cell InputEcho::*member>
constexpr Column inputs(const char* name, Eye eye)
{
    return {name, kText, kText, Role::Value, Group::Inputs, eye, nullptr, &of_inputs<member>, nullptr, Since::First,
            false};
}

// A pivot file of this installation and its topographer: never shared.
template <Cell EntryEye::*member>
constexpr Column topography(const char* name, Eye eye)
{
    return {name, kText, nullptr, Role::Value, Group::Topography, eye, nullptr, &of_eye<member>, nullptr,
            Since::Topography, true};
}

constexpr Eye OD = Eye::OD;
constexpr Eye OS = Eye::OS;

// In table order. An eye column names its eye and, for a lens value, the key
// of that value in a lens result map (the type has a rule of its own).
constexpr Column kColumns[] = {
    key("id"),
    entry<&HistoryEntry::nom>("nom"),
    entry<&HistoryEntry::dvo>("dvo"),
    entry<&HistoryEntry::date>("date"),  // "yyyy-MM-dd HH:mm:ss"

    lens<&LensValues::type>("type_od", OD, nullptr),
    lens<&LensValues::s>("sphere_od", OD, "S"),  // the lens S, not the refraction
    lens<&LensValues::p>("p_od", OD, "P"),
    lens<&LensValues::m>("m_od", OD, "M"),
    lens<&LensValues::t>("t_od", OD, "T"),
    lens<&LensValues::diameter>("diametre_od", OD, "Diameter"),
    lens<&LensValues::zo>("zo_od", OD, "Zo"),
    lens<&LensValues::type>("type_os", OS, nullptr),
    lens<&LensValues::s>("sphere_os", OS, "S"),
    lens<&LensValues::p>("p_os", OS, "P"),
    lens<&LensValues::m>("m_os", OS, "M"),
    lens<&LensValues::t>("t_os", OS, "T"),
    lens<&LensValues::diameter>("diametre_os", OS, "Diameter"),
    lens<&LensValues::zo>("zo_os", OS, "Zo"),

    entry<&HistoryEntry::status>("statut", "TEXT DEFAULT 'saved'"),

    inputs<&InputEcho::sphere>("sphere_input_od", OD),
    inputs<&InputEcho::cylinder>("cylinder_input_od", OD),
    inputs<&InputEcho::axis>("axis_input_od", OD),
    inputs<&InputEcho::corneal_diameter>("diam_corneen_od", OD),
    inputs<&InputEcho::k_flat>("kflat_od", OD),
    inputs<&InputEcho::k_steep>("ksteep_od", OD),
    inputs<&InputEcho::axis_flat>("axis_flat_od", OD),
    inputs<&InputEcho::exc_flat>("exc_flat_od", OD),
    inputs<&InputEcho::exc_steep>("exc_steep_od", OD),
    inputs<&InputEcho::sphere>("sphere_input_os", OS),
    inputs<&InputEcho::cylinder>("cylinder_input_os", OS),
    inputs<&InputEcho::axis>("axis_input_os", OS),
    inputs<&InputEcho::corneal_diameter>("diam_corneen_os", OS),
    inputs<&InputEcho::k_flat>("kflat_os", OS),
    inputs<&InputEcho::k_steep>("ksteep_os", OS),
    inputs<&InputEcho::axis_flat>("axis_flat_os", OS),
    inputs<&InputEcho::exc_flat>("exc_flat_os", OS),
    inputs<&InputEcho::exc_steep>("exc_steep_os", OS),

    entry<&HistoryEntry::comment>("user_comment", kText, Since::Comment),
    link_to_wearer("wearer_id"),

    topography<&EntryEye::pivot_path>("pivot_path_od", OD),
    topography<&EntryEye::pivot_path>("pivot_path_os", OS),
    topography<&EntryEye::topograph_type>("topograph_type_od", OD),
    topography<&EntryEye::topograph_type>("topograph_type_os", OS),
};

// ---- what the compiler checks of the declaration. That no two columns hold
// the same member is a test's to check: the sanitizer build does not take
// function addresses as constants.

constexpr bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b) ++a, ++b;
    // Equal only when both texts end together: for "id" and "id_x" the loop stops at the end of
    // the first, where '_' differs from the terminator.
    return *a == *b;
}

constexpr bool ends_with(const char* text, const char* suffix)
{
    std::size_t n = 0, m = 0;
    while (text[n]) ++n;
    while (suffix[m]) ++m;
    // The length test must come first, or n - m would wrap around for a short text. For "type_od"
    // and "_od", n is 7 and m is 3, so the comparison starts at index 4.
    return n >= m && same_text(text + n - m, suffix);
}

constexpr bool names_are_unique()
{
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        for (std::size_t j = i + 1; j < std::size(kColumns); ++j)
            if (same_text(kColumns[i].name, kColumns[j].name)) return false;
    return true;
}

// An eye column's name carries its eye; an entry column's carries none.
constexpr bool eyes_match_names()
{
    for (const Column& c : kColumns) {
        const bool od = ends_with(c.name, "_od"), os = ends_with(c.name, "_os");
        // Checked in both directions: a left-eye column named "_od" fails, and so does an entry
        // column whose name happens to end in an eye suffix. result_key() relies on this when it
        // cuts the suffix off.
        if (od != (c.eye == Eye::OD) || os != (c.eye == Eye::OS)) return false;
        if ((c.eye != Eye::None) != (c.group != Group::Entry)) return false;
    }
    return true;
}

constexpr std::size_t count_of(Eye eye)
{
    std::size_t n = 0;
    for (const Column& c : kColumns) n += c.eye == eye ? 1 : 0;
    return n;
}

constexpr std::size_t count_of(Role role)
{
    std::size_t n = 0;
    for (const Column& c : kColumns) n += c.role == role ? 1 : 0;
    return n;
}

constexpr std::size_t count_entry_values()
{
    std::size_t n = 0;
    for (const Column& c : kColumns) n += c.role == Role::Value && c.eye == Eye::None ? 1 : 0;
    return n;
}

// New files get the appended columns after the statement: they end the table.
constexpr bool appended_columns_come_last()
{
    bool seen = false;
    for (const Column& c : kColumns) {
        // Once one appended column has been seen, a later one that is not appended breaks the
        // order.
        if (seen && !c.appended) return false;
        seen = seen || c.appended;
    }
    return true;
}

static_assert(names_are_unique());
static_assert(eyes_match_names());
// The single WearerLink is what lets wearer_link() dereference its search result without comparing
// it with end().
static_assert(count_of(Role::Key) == 1 && count_of(Role::WearerLink) == 1);
static_assert(appended_columns_come_last());
// Every member of an eye has its column on both eyes: a member added to
// EntryEye (or its parts) without one fails here, not silently in a row.
static_assert(count_of(Eye::OD) == count_of(Eye::OS));
// Each eye has 18 columns: 7 lens, 9 input and 2 topography. A member whose columns are missing on
// both eyes would pass the count above but makes the struct larger than 18 cells here.
static_assert(sizeof(EntryEye) == count_of(Eye::OD) * sizeof(Cell));
// The same for the entry's own members: the key, the wearer link, the
// values, and the wearer's reference that is read with it (no column).
static_assert(sizeof(HistoryEntry) == sizeof(qint64) + sizeof(std::optional<qint64>) +
                                          (count_entry_values() + 1) * sizeof(Cell) + 2 * sizeof(EntryEye));

}  // namespace

// Only for Value columns, since the key and the wearer link have neither accessor. A column
// without an entry accessor is an eye column: "sphere_os" has Eye::OS, so its accessor is applied
// to entry.os.
Cell& cell(const Column& column, HistoryEntry& entry)
{
    if (column.entry_cell) return column.entry_cell(entry);
    return column.eye_cell(column.eye == Eye::OD ? entry.od : entry.os);
}

const Cell& cell(const Column& column, const HistoryEntry& entry)
{
    // The accessors take a mutable entry but only form a reference, so the cast writes nothing,
    // and the result is const again.
    return cell(column, const_cast<HistoryEntry&>(entry));
}

const std::vector<Column>& columns()
{
    // Built on first use and never changed afterwards, so the references and pointers that
    // column(), group(), eye_columns() and migration_order() give out stay valid while the program
    // runs.
    static const std::vector<Column> all(std::begin(kColumns), std::end(kColumns));
    return all;
}

const Column& column(const QString& name)
{
    // The match is case-sensitive and exact.
    for (const Column& c : columns())
        if (name == QLatin1String(c.name)) return c;
    throw std::out_of_range("no history column " + name.toStdString());
}

const Column& wearer_link()
{
    static const Column& link =
        *std::find_if(columns().begin(), columns().end(), [](const Column& c) { return c.role == Role::WearerLink; });
    return link;
}

const std::vector<const Column*>& eye_columns()
{
    // The right eye stands for both, because its accessors work on any EntryEye; adding the
    // left-eye columns would only visit each member twice.
    static const std::vector<const Column*> right = [] {
        std::vector<const Column*> out;
        for (const Column& c : columns())
            if (c.eye == Eye::OD) out.push_back(&c);
        return out;
    }();
    return right;
}

std::vector<const Column*> group(Group wanted)
{
    std::vector<const Column*> out;
    for (const Column& c : columns())
        if (c.group == wanted) out.push_back(&c);
    return out;
}

QStringList names()
{
    QStringList out;
    for (const Column& c : columns()) out << QLatin1String(c.name);
    return out;
}

bool shared(const Column& column) { return column.server_type != nullptr; }

QString create_statement()
{
    QStringList definitions;
    for (const Column& c : columns())
        if (!c.appended) definitions << QLatin1String(c.name) + QLatin1Char(' ') + QLatin1String(c.sql_type);
    return QStringLiteral("CREATE TABLE IF NOT EXISTS historique (") + definitions.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

std::vector<const Column*> migration_order()
{
    // The key is left out because SQLite cannot add a primary key column to an existing table.
    std::vector<const Column*> out;
    for (const Column& c : columns())
        if (c.role != Role::Key) out.push_back(&c);
    // Compares the enumerators' order in Since, so a new step must be declared after the older
    // ones. Stability keeps table order within a step: user_comment stands before wearer_id in the
    // table but comes out last, after the topography columns.
    std::stable_sort(out.begin(), out.end(), [](const Column* a, const Column* b) { return a->since < b->since; });
    return out;
}

QStringList server_definitions()
{
    QStringList out;
    // The topography columns have no server type and drop out; the wearer link appears as
    // "wearer_id INTEGER", without the local reference.
    for (const Column& c : columns())
        if (shared(c) && !c.appended) out << QLatin1String(c.name) + QLatin1Char(' ') + QLatin1String(c.server_type);
    return out;
}

QStringList server_writable()
{
    // Appended columns are not filtered out here, so one that is shared becomes writable too. The
    // wearer link is included, as only the key's role is excluded.
    QStringList out;
    for (const Column& c : columns())
        if (shared(c) && c.role != Role::Key) out << QLatin1String(c.name);
    return out;
}

QString result_key(const Column& column)
{
    if (column.result_key) return QLatin1String(column.result_key);
    // Cuts the three characters of "_od" or "_os": "kflat_od" gives "kflat" and "pivot_path_os"
    // gives "pivot_path". A lens column never gets this treatment, so the lens type, which has no
    // key, falls through to the empty string.
    if (column.group == Group::Inputs || column.group == Group::Topography) return QLatin1String(column.name).chopped(3);
    return QString();
}

QVariant value(const Column& column, const HistoryEntry& entry)
{
    // The key and the link return from the switch because they have no cell to read; only Value
    // columns go on to cell().
    switch (column.role) {
    case Role::Key:
        return entry.id;
    case Role::WearerLink:
        return entry.wearer_id ? QVariant(*entry.wearer_id) : QVariant();
    case Role::Value:
        break;
    }
    const Cell& held = cell(column, entry);
    return held ? QVariant(*held) : QVariant();
}

void set(const Column& column, HistoryEntry& entry, const QVariant& stored)
{
    // Tested once for all roles, but the key does not use it: toLongLong() turns a missing id into
    // 0. For the link the test matters, as a NULL would otherwise read as wearer 0 instead of no
    // wearer.
    const bool null = stored.isNull() || !stored.isValid();
    switch (column.role) {
    case Role::Key:
        entry.id = stored.toLongLong();
        return;
    case Role::WearerLink:
        entry.wearer_id = null ? std::nullopt : std::optional<qint64>(stored.toLongLong());
        return;
    case Role::Value:
        cell(column, entry) = null ? Cell() : Cell(stored.toString());
        return;
    }
}

// Needs an eye column, since an entry column has no eye accessor. The column's own eye is ignored:
// a right-eye column reads the same member from whichever eye is passed.
const Cell& eye_value(const Column& column, const EntryEye& eye)
{
    return column.eye_cell(const_cast<EntryEye&>(eye));
}

}  // namespace history_columns

// Equality walks the declaration, so that no stored member can be forgotten.

bool record_store::EntryEye::operator==(const EntryEye& o) const
{
    // Visits the 18 right-eye columns once for whichever eye is being compared. A cell holding
    // nothing equals only another that holds nothing, so it differs from an empty text.
    for (const history_columns::Column* c : history_columns::eye_columns())
        if (history_columns::eye_value(*c, *this) != history_columns::eye_value(*c, o)) return false;
    return true;
}

bool record_store::HistoryEntry::operator==(const HistoryEntry& o) const
{
    using history_columns::Role;
    // The key takes part, so two entries with the same contents but different ids are unequal. The
    // wearer's reference has no column and is therefore not compared.
    for (const history_columns::Column& c : history_columns::columns()) {
        if (c.role == Role::Key) {
            if (id != o.id) return false;
        } else if (c.role == Role::WearerLink) {
            if (wearer_id != o.wearer_id) return false;
        } else if (history_columns::cell(c, *this) != history_columns::cell(c, o)) {
            return false;
        }
    }
    return true;
}
