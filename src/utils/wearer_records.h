#pragma once
// What the wearer browser makes of the stored records, free of widgets: the
// texts of its list items and details pane, the pair handed to the add-lens
// dialog, and the search for an entry's topography pivots among the files.

#include "utils/json_file.h"
#include "utils/record_store.h"
#include "utils/translations.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace modal_porteur {

// The text a stored value shows: NULL as the empty text, real numbers in
// their shortest form, anything else as stored.
QString cell_text(const QVariant& value);

// A lens value is empty when its text, commas read as points and blanks
// removed, is "", "0", "0.0" or "0.00". NULL does not count as empty.
bool is_empty_value(const QVariant& value);
bool is_empty_value(const record_store::Cell& value);
// An eye is empty when its S or its P is an empty value.
bool is_empty_eye(const record_store::HistoryEntry& entry, bool right_eye);

// "👤 " + reference + " [ID:" + id + "]"
QString wearer_item_text(qint64 id, const QString& reference);
// "📅 " + date + " \n OD: " + type + "  \n OS: " + type
QString lens_item_text(const record_store::HistoryEntry& entry);

// The pair handed to the add-lens dialog: "OD" and "OS" maps of "type", "S",
// "P", "M", "T", "Diameter", "Zo" (an empty or NULL type becomes "VYR Night").
json_file::Json build_previous_lens_data(const record_store::HistoryEntry& entry);

// The details text of a pair, labels looked up in `table`.
QString lens_details_text(const record_store::HistoryEntry& entry, const translations::Table& table);

// The folder searched for topography pivots: "data/pivots" under the working
// folder when it exists, else "pivots" in the data folder; empty when
// neither exists.
QString topography_pivots_folder();

// The wearer whose pivots the search may take.
struct PivotOwner {
    std::optional<qint64> wearer_id;
    QString reference;         // the wearer's reference (a stored name without one)
    QStringList stored_paths;  // pivot paths stored on the wearer's entries
};

// Whether a pivot file's name ties it to the owner: its clean-name token is
// the owner's, whole ("Ann" is not "Anna"). An importer name
// ("{id}_{CleanName}_{eye}_...") that carries another wearer's id is not
// the owner's, and "Unknown", the clean name of every all-Chinese name,
// matches only together with the owner's id.
bool pivot_name_matches(const QString& file_name, const PivotOwner& owner);

// For each eye, the owner's pivot file stamped nearest to `entry_date`
// within two minutes either side (both ends included): the files of
// `folder` whose name matches the owner, and the owner's stored paths.
// Right eye first.
struct NearestPivots {
    QString od;
    QString os;
};
NearestPivots find_nearest_pivots(const QString& folder, const QString& entry_date, const PivotOwner& owner);

// The pivots to draw for an entry: its stored pivot paths that exist
// (relative ones count from the working folder), else, when it stores
// none, the owner's pivots nearest its date in the topography pivots
// folder. Both empty when there is nothing to draw.
NearestPivots entry_pivots(const record_store::HistoryEntry& entry, const PivotOwner& owner);

}  // namespace modal_porteur
