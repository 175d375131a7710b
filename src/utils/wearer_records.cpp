/*
 * Turns saved history entries into the texts and JSON the interface uses, and finds the topography
 * pivot files that belong to an entry. entry_pivots drives the search: paths stored in the entry
 * come first, and only when neither file exists does it choose a folder and call
 * find_nearest_pivots. That function keeps the files pivot_name_matches attributes to the owner,
 * plus the owner's stored paths, and takes the closest in time for each eye. Results depend on the
 * working folder and on what is on disk at the moment of the call.
 */
#include "utils/wearer_records.h"

#include "topographes/standard_pivot.h"
#include "topographes/topographer_registry.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/pivot_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cstdlib>
#include <initializer_list>

namespace modal_porteur {

namespace {

using record_store::Cell;
using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;
using translations::text_in;

const logger_config::ModuleLogger logger("ui.modal_porteur");

// Blank counts as empty, and so does zero in the three spellings below, after commas become points
// and white space goes: "0,00" and " 0 " are empty, "0.000" is not.
bool is_empty_text(QString value)
{
    value.replace(QLatin1Char(','), QLatin1Char('.'));
    value.remove(QRegularExpression(QStringLiteral("\\s")));
    return value.isEmpty() || value == QLatin1String("0") || value == QLatin1String("0.0") ||
           value == QLatin1String("0.00");
}

// Not the opposite of is_empty_value: an unset cell fails both tests, and "0" passes both. Code
// that needs a usable value has to ask both questions.
bool is_set(const Cell& value) { return value && !value->isEmpty(); }

// "data/pivots" under the working folder: where the imports write their
// pivots and the order pivots of saved entries.
QString working_pivots_folder() { return QDir::current().absoluteFilePath(QStringLiteral("data/pivots")); }

QString data_folder() { return QFileInfo(database::DB_PATH()).absolutePath(); }

}  // namespace

QString cell_text(const QVariant& value)
{
    if (value.isNull()) return QString();
    // Doubles take their own path so that the text comes from number_format and not from
    // QVariant's conversion.
    if (value.type() == QVariant::Double) return number_format::shortest(value.toDouble());
    return value.toString();
}

bool is_empty_value(const QVariant& value)
{
    // An absent value is not an empty one: only something recorded as blank or zero counts.
    if (value.isNull()) return false;
    return is_empty_text(cell_text(value));
}

bool is_empty_value(const Cell& value) { return value && is_empty_text(*value); }

bool is_empty_eye(const HistoryEntry& entry, bool right_eye)
{
    const record_store::LensValues& lens = right_eye ? entry.od.lens : entry.os.lens;
    // One blank or zero value among S and P is enough to make the eye empty. Values never recorded
    // do not.
    return is_empty_value(lens.s) || is_empty_value(lens.p);
}

QString wearer_item_text(qint64 id, const QString& reference)
{
    return u8("👤 ") + reference + QStringLiteral(" [ID:") + QString::number(id) + QStringLiteral("]");
}

QString lens_item_text(const HistoryEntry& entry)
{
    return u8("📅 ") + text(entry.date) + QStringLiteral(" \n OD: ") + text(entry.od.lens.type) +
           QStringLiteral("  \n OS: ") + text(entry.os.lens.type);
}

json_file::Json build_previous_lens_data(const HistoryEntry& entry)
{
    static const char* const keys[] = {"type", "S", "P", "M", "T", "Diameter", "Zo"};
    auto eye = [](const record_store::LensValues& lens) {
        // Must stay in the same order as keys, and with the same seven entries, since the loop
        // pairs them by position.
        const Cell* cells[] = {&lens.type, &lens.s, &lens.p, &lens.m, &lens.t, &lens.diameter, &lens.zo};
        json_file::Json values = json_file::Json::object();
        for (int i = 0; i < 7; ++i) {
            const QString value = text(*cells[i]);
            // Only the type has a default; the other values are passed on as texts, without
            // conversion to numbers.
            values[keys[i]] = (i == 0 && value.isEmpty() ? QStringLiteral("VYR Night") : value).toStdString();
        }
        return values;
    };
    json_file::Json pair = json_file::Json::object();
    pair["OD"] = eye(entry.od.lens);
    pair["OS"] = eye(entry.os.lens);
    return pair;
}

QString lens_details_text(const HistoryEntry& entry, const translations::Table& table)
{
    auto eye_line_exists = [](const record_store::LensValues& lens) {
        // S and P must be recorded and not zero, while M only has to be recorded: an M of "0"
        // still gives the eye its line.
        return is_set(lens.s) && is_set(lens.p) && is_set(lens.m) && !is_empty_value(lens.s) &&
               !is_empty_value(lens.p);
    };
    // A pair saved from the add-lens dialog records no measurement, and a
    // sphere is often typed without a cylinder: a value shows, with its
    // brackets, sign or separator, only when it was recorded.
    auto recorded = [](std::initializer_list<const Cell*> cells) {
        // A cell of blanks alone counts as not recorded, but a typed "0" is recorded and shows.
        for (const Cell* cell : cells)
            if (*cell && !(*cell)->trimmed().isEmpty()) return true;
        return false;
    };
    auto shown = [&](const Cell& cell, const QString& before, const QString& after) {
        return recorded({&cell}) ? before + text(cell) + after : QString();
    };
    // Builds one eye's line from two halves, each left out when nothing in it was recorded. Sphere
    // -2.00, cylinder -0.50, axis 180, curvatures 43.00 and 44.00 with flat axis 10 give "OD:
    // -2.00 (-0.50) 180° / 43.00 x 44.00 @ 10".
    auto refraction = [&](const QString& eye, const record_store::InputEcho& in) {
        QStringList halves;
        QStringList prescription;
        for (const QString& part : {shown(in.sphere, {}, {}), shown(in.cylinder, QStringLiteral("("), QStringLiteral(")")),
                                    shown(in.axis, {}, u8("°"))})
            if (!part.isEmpty()) prescription << part;
        if (!prescription.isEmpty()) halves << prescription.join(QLatin1Char(' '));
        QStringList curvatures;
        for (const QString& part : {shown(in.k_flat, {}, {}), shown(in.k_steep, {}, {})})
            if (!part.isEmpty()) curvatures << part;
        const QString keratometry = curvatures.join(QStringLiteral(" x ")) + shown(in.axis_flat, QStringLiteral(" @ "), {});
        // Trimming matters when only the flat axis was recorded: " @ 10" loses its leading space.
        if (!keratometry.isEmpty()) halves << keratometry.trimmed();
        return halves.isEmpty() ? QString() : eye + QStringLiteral(": ") + halves.join(QStringLiteral(" / "));
    };
    const record_store::LensValues& od = entry.od.lens;
    const record_store::LensValues& os = entry.os.lens;

    QString out = u8("📅 ") + text(entry.date) + QStringLiteral("\n\n");
    if (eye_line_exists(od))
        out += QStringLiteral("OD: ") + text(od.type) + QStringLiteral(" P:") + text(od.p) + QStringLiteral(" M:") +
               text(od.m) + QStringLiteral(" T:") + text(od.t) + QStringLiteral(" S:") + text(od.s) + u8(" ∅:") +
               text(od.diameter) + QStringLiteral(" ") + text(od.zo) + QStringLiteral("\n");
    if (eye_line_exists(os))
        out += QStringLiteral("OS: ") + text(os.type) + QStringLiteral(" S:") + text(os.s) + QStringLiteral(" P:") +
               text(os.p) + QStringLiteral(" M:") + text(os.m) + QStringLiteral(" T:") + text(os.t) + u8(" ∅:") +
               text(os.diameter) + QStringLiteral(" ") + text(os.zo) + QStringLiteral("\n");

    QStringList refractions;
    for (const QString& line : {refraction(QStringLiteral("OD"), entry.od.inputs),
                                refraction(QStringLiteral("OS"), entry.os.inputs)})
        if (!line.isEmpty()) refractions << line;
    const QString exc = text_in(table, QStringLiteral("Excentricity"));
    QStringList eccentricities;
    if (recorded({&entry.od.inputs.exc_flat}))
        eccentricities << exc + QStringLiteral(" OD: ") + text(entry.od.inputs.exc_flat);
    if (recorded({&entry.os.inputs.exc_flat}))
        eccentricities << exc + QStringLiteral(" OS: ") + text(entry.os.inputs.exc_flat);
    QStringList blocks;
    if (!refractions.isEmpty()) blocks << refractions.join(QStringLiteral("\n"));
    // Eccentricities and corneal diameter share one block on separate lines; a blank line
    // separates that block from the refractions.
    QStringList last;
    if (!eccentricities.isEmpty()) last << eccentricities.join(QStringLiteral("  |  "));
    if (recorded({&entry.od.inputs.corneal_diameter}))
        last << text_in(table, QStringLiteral("Corneal diameter")) + QStringLiteral(": ") +
                    text(entry.od.inputs.corneal_diameter);
    if (!last.isEmpty()) blocks << last.join(QStringLiteral("\n"));
    // With nothing measured, the text ends after the lens lines, without the rule and its heading.
    if (blocks.isEmpty()) return out;

    out += QStringLiteral("\n") + QString(50, QChar(0x2500)) + QStringLiteral("\n");
    out += u8("📏 ") + text_in(table, QStringLiteral("Used parameters")) + QStringLiteral("\n\n");
    return out + blocks.join(QStringLiteral("\n\n"));
}

namespace {

// The patient part of what comes before the eye in a device reader's pivot
// name: after a device's own prefix, before a device's own ending, or
// before "_Order" and its order.
std::optional<QString> device_pivot_patient(const QString& prefix)
{
    // The order decides: the prefixes of all devices are tried before any ending, and "_Order"
    // comes last. The first match returns at once, so only one marker is removed.
    const auto& devices = topographer_registry::topographers();
    for (const auto& device : devices) {
        if (!device.pivot) continue;
        const QLatin1String start(device.pivot->file_prefix);
        // The size test is needed because every text starts with an empty prefix, so a device
        // without one would claim every file.
        if (start.size() > 0 && prefix.startsWith(start)) return prefix.mid(start.size());
    }
    for (const auto& device : devices) {
        if (!device.pivot) continue;
        const QLatin1String ending(device.pivot->unordered);
        if (ending.size() > 0 && prefix.endsWith(ending)) return prefix.chopped(ending.size());
    }
    // The last occurrence is the marker, so an earlier "_Order" inside the patient part is kept:
    // "Ab_Order12" gives "Ab".
    const int order = prefix.lastIndexOf(QLatin1String("_Order"));
    if (order < 0) return std::nullopt;
    return prefix.left(order);
}

}  // namespace

QString topography_pivots_folder()
{
    const QString primary = working_pivots_folder();
    // Existence alone decides: an empty folder under the working folder still wins over the one
    // beside the database.
    if (QFileInfo(primary).isDir()) return primary;
    const QString fallback = QDir(data_folder()).filePath(QStringLiteral("pivots"));
    if (QFileInfo(fallback).isDir()) return fallback;
    return QString();
}

bool pivot_name_matches(const QString& file_name, const PivotOwner& owner)
{
    // What comes before the eye and the time stamp names the patient.
    static const QRegularExpression form(QStringLiteral("^(.*)_(?:OD|OS)_[0-9]{8}_[0-9]{6}(?:_.*)?\\.json$"));
    const auto parts = form.match(file_name);
    if (!parts.hasMatch()) return false;
    // The first group is greedy, so the last eye and time stamp in the name end the prefix.
    // "12_Ab_OD_" followed by a stamp gives "12_Ab".
    const QString prefix = parts.captured(1);
    const QLatin1String unknown("Unknown");

    // The importer's "{wearer id}_{CleanName}".
    static const QRegularExpression importer(QStringLiteral("^([0-9]+)_([A-Za-z0-9]+)$"));
    if (const auto m = importer.match(prefix); m.hasMatch()) {
        const qint64 id = m.captured(1).toLongLong();
        // From here the importer's form is settled without trying the device form. For the prefix
        // "12_Ab", owner 12 goes on to the name comparison and owner 13 is refused; with "0_Ab"
        // the id says nothing and the name alone decides.
        const bool owner_id = owner.wearer_id && id == *owner.wearer_id;
        if (id != 0 && !owner_id) return false;  // another wearer's row
        if (m.captured(2) != pivot_manager::pivot_name_part(owner.reference)) return false;
        // "Unknown" is shared by every wearer without a usable name, so it counts only when the id
        // matches as well.
        return m.captured(2) != unknown || owner_id;
    }

    // The device readers' (standard_pivot::pivot_file_name), the name
    // cleaned whole.
    const std::optional<QString> name = device_pivot_patient(prefix);
    if (!name) return false;
    const QString wearer = standard_pivot::clean_name(owner.reference);
    // Device names carry no id that could tell wearers apart, so an owner whose cleaned name is
    // empty or "Unknown" matches none of them.
    return !wearer.isEmpty() && wearer != unknown && *name == wearer;
}

// Looks for each eye's file independently, so the result may hold one path, both or none. An entry
// date that does not parse gives none.
NearestPivots find_nearest_pivots(const QString& folder, const QString& entry_date, const PivotOwner& owner)
{
    NearestPivots found;
    // Both sides are local wall-clock times: compared as written, no zone.
    QDateTime entry = QDateTime::fromString(entry_date, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!entry.isValid()) return found;
    // Changes the label and not the clock reading. With both times marked UTC, a daylight-saving
    // change between them cannot add an hour to the distance.
    entry.setTimeSpec(Qt::UTC);

    // The owner's files only: the folder's in name order, so that a tie is
    // settled the same way on every machine, then stored paths elsewhere.
    QStringList candidates;
    // Paths are made absolute so that they compare equal to the folder's own below; a path stored
    // twice collapses into one.
    QSet<QString> stored;
    for (const QString& path : owner.stored_paths)
        if (!path.isEmpty()) stored.insert(QFileInfo(path).absoluteFilePath());
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = dir.absoluteFilePath(name);
        // remove() also tells whether the path was there. A stored file is accepted whatever its
        // name says of the patient, and taking it out here keeps it from being listed again among
        // those elsewhere.
        const bool stored_here = stored.remove(path);
        if (stored_here || pivot_name_matches(name, owner)) candidates << path;
    }
    QStringList elsewhere = stored.values();
    // A QSet has no fixed order, and the order of candidates settles ties.
    elsewhere.sort();
    candidates << elsewhere;

    // Not anchored, unlike the form in pivot_name_matches, because stored files may be named
    // otherwise.
    static const QRegularExpression stamp(QStringLiteral("([0-9]{8})_([0-9]{6})"));
    qint64 best_od = -1;
    qint64 best_os = -1;
    for (const QString& path : candidates) {
        const QString name = QFileInfo(path).fileName();
        // Stored paths from elsewhere have not been through the folder's filter: they may have
        // another ending or no longer exist.
        if (!name.endsWith(QLatin1String(".json")) || !QFileInfo(path).isFile()) continue;
        const auto match = stamp.match(name);
        if (!match.hasMatch()) continue;
        QDateTime when = QDateTime::fromString(match.captured(1) + match.captured(2), QStringLiteral("yyyyMMddHHmmss"));
        // The digits can match and still be no real time, such as hour 25. The file is skipped and
        // the search goes on.
        if (!when.isValid()) {
            logger()->debug((u8("  ⚠️ Erreur parse datetime pour ") + name + QStringLiteral(": ") +
                             match.captured(0) + QStringLiteral(" is not a valid date and time"))
                                .toStdString());
            continue;
        }
        when.setTimeSpec(Qt::UTC);
        const qint64 distance = std::llabs(entry.secsTo(when));
        // The file may be older or newer than the entry. A gap of 90 seconds passes, exactly 120
        // still does, 121 does not.
        if (distance > 120) continue;
        if (name.contains(QLatin1String("_OD_")) || name.startsWith(QLatin1String("OD"))) {
            // -1 means nothing found yet. The strict comparison leaves the earlier candidate in
            // place on a tie, so files in the folder win over those elsewhere.
            if (best_od < 0 || distance < best_od) {
                best_od = distance;
                found.od = path;
            }
        }
        // A separate test and not an else: a name carrying both marks can serve both eyes.
        if (name.contains(QLatin1String("_OS_")) || name.startsWith(QLatin1String("OS"))) {
            if (best_os < 0 || distance < best_os) {
                best_os = distance;
                found.os = path;
            }
        }
    }
    return found;
}

NearestPivots entry_pivots(const HistoryEntry& entry, const PivotOwner& owner)
{
    // Relative stored paths count from the working folder, as the import wrote them.
    auto stored = [](const Cell& value) {
        const QString path = text(value);
        // A stored path whose file is gone counts as no path, which lets the search below take
        // over.
        return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
    };
    NearestPivots found{stored(entry.od.pivot_path), stored(entry.os.pivot_path)};
    // One existing stored file is enough to skip the search; the other eye then stays empty.
    if (!found.od.isEmpty() || !found.os.isEmpty()) return found;

    // Only logged, because the folder beside the database may still serve.
    if (!QFileInfo(working_pivots_folder()).isDir())
        logger()->info((QStringLiteral(" Dossier pivots introuvable: ") + working_pivots_folder()).toStdString());
    const QString folder = topography_pivots_folder();
    if (folder.isEmpty()) return {};
    found = find_nearest_pivots(folder, text(entry.date), owner);
    // The warning is for an entry with no file at all; a single eye found passes silently.
    if (found.od.isEmpty() && found.os.isEmpty())
        logger()->warn((QStringLiteral(" Aucun pivot trouvé pour entry_id=") + QString::number(entry.id) +
                        QStringLiteral(", date=") + text(entry.date))
                           .toStdString());
    return found;
}

}  // namespace modal_porteur
