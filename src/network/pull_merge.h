#pragma once
// One pull of the LAN server's wearers and history entries merged into the
// local tables. A server row updates only the local row an earlier pull
// made of it (network_row_map) and any other is inserted under a new local
// id, so no local record is replaced by an unrelated server row. A pulled
// row is written again only when the server's `last_modified` changed since
// the pull that took it: a local edit stays until then (the server's version
// then wins, and the log names the local edit it replaced), and a pulled row
// deleted here stays deleted (its map row is kept) until then. The
// statements on the wearers and the entries are the record store's.

#include "utils/sqlite_db.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

// One table row keyed by column name.
using NetworkRow = QVariantMap;
using NetworkRows = QList<NetworkRow>;

namespace pull_merge {

// A warning about one server row, with a key that names it: a pull repeats
// every minute, so the caller may log each key once.
using Note = std::function<void(const QString& key, const QString& text)>;

// Writes one pull inside the caller's transaction: the server's wearers
// first, then its entries, whose wearer is the local wearer their server
// wearer became in the same pull. A server wearer whose name a local wearer
// has is linked to that wearer, which no pull ever changes. Only the
// columns the server shares are taken (history_columns); `id`, the
// topography columns and `wearer_id` never come from the peer as they are.
// Throws on a database failure, *table_in_progress then naming the table it
// was writing.
void merge_pull(sqlite_db::Connection& db, const NetworkRows& wearers, const NetworkRows& entries,
                QString* table_in_progress, const Note& note);

}  // namespace pull_merge
