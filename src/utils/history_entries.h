#pragma once
// What the history page makes of one stored entry, free of widgets: the
// card's eye lines, the search and status filter, the report record of an
// eye, and the order sent again from an entry.

#include "utils/json_file.h"
#include "utils/record_store.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace history {

// A lens value counts as empty when NULL, "", "0" or "0.0".
bool is_empty_value(const record_store::Cell& value);

// One eye's card line, or an empty text when its P or S is empty.
// eye is "OD" or "OS".
QString eye_line(const record_store::HistoryEntry& entry, const QString& eye);

// The lens of one eye that reaches the report: nothing when the eye's M is
// missing or empty (an eye with M but without P still does).
std::optional<record_store::LensValues> pdf_eye(const record_store::HistoryEntry& entry, const QString& eye);
// The same as an eye map of the card's form (type, sphere, p, m, t,
// diameter, zo; NULL as a null value), empty for nothing.
QVariantMap pdf_eye_map(const record_store::HistoryEntry& entry, const QString& eye);

// Whether the page lists the entry: its wearer reference holds the search
// text (already trimmed and in lower case; empty finds all), and its status
// is not one whose filter is off ("saved", "sent"; any other always shows).
bool is_listed(const record_store::HistoryEntry& entry, const QString& search, bool show_saved, bool show_sent);

// A "Zo " / "mm"-free trimmed text, null when nothing is left or missing.
json_file::Json clean_order_value(const record_store::Cell& value);

// Builds the order of one entry, writes it under the data folder's "order",
// sends it and marks the entry "sent" on success. The two-argument form
// opens its own database connections and reads no settings, so it may run
// on a worker thread with a sender from order_sender().
using OrderSender = std::function<std::pair<bool, QString>(const json_file::Json& order_data)>;
std::pair<bool, QString> send_order_from_db(qint64 row_id);
std::pair<bool, QString> send_order_from_db(qint64 row_id, const OrderSender& sender);
// The sender of the one-argument form: the process-wide order client with
// the ordering-service settings read now (call it on the GUI thread, where
// the credential store answers); the sender itself may run on any thread.
OrderSender order_sender();
// Replaces what order_sender() gives (tests); an empty function restores it.
OrderSender set_order_sender(OrderSender sender);

}  // namespace history
