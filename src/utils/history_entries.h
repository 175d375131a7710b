#pragma once
// What the history page makes of one stored entry, free of widgets: the
// card's eye lines, the search and status filter, the report record of an
// eye, and the order sent again from an entry.

#include "utils/json_file.h"
#include "utils/record_store.h"
#include "utils/translations.h"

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

// How a send of one entry ended, as data: the result box and the message
// are made from it in the language they are shown in.
struct SendOutcome {
    enum class Kind {
        NotFound,        // no entry with this id
        NoWearer,        // the entry has no wearer
        Sent,
        Refused,         // the order client reported a failure; detail: its reason
        SendError,       // re-reading the order file or sending failed; detail: the error's text
        DatabaseError,   // detail: the error's text; sqlite_code: its SQLite result code (0: none)
        OrderFileError,  // the order folder or file cannot be written; path: the folder; detail: why
    };
    Kind kind = Kind::NotFound;
    QString detail;
    QString path;
    int sqlite_code = 0;

    bool sent() const { return kind == Kind::Sent; }
};

// Builds the order of one entry, writes it under the data folder's "order",
// sends it and marks the entry "sent" on success. It opens its own database
// connections and reads no settings, so it may run on a worker thread with a
// sender from order_sender().
using OrderSender = std::function<std::pair<bool, QString>(const json_file::Json& order_data)>;
SendOutcome send_order_outcome(qint64 row_id, const OrderSender& sender);

// The result box's title and text in the language of `table` (an empty
// table: the source texts). The order client's reasons read as on the main
// window's Send; a database failure is put in words by its SQLite code, its
// own text going to the log only.
QString outcome_title(const translations::Table& table);
QString outcome_text(const SendOutcome& outcome, const translations::Table& table);
// The message in the source texts, the failure's own text after its lead
// ("Erreur envoi sécurisé: " + the client's reason...).
QString outcome_message(const SendOutcome& outcome);

// The same send as (success, outcome_message); the one-argument form sends
// with order_sender().
std::pair<bool, QString> send_order_from_db(qint64 row_id);
std::pair<bool, QString> send_order_from_db(qint64 row_id, const OrderSender& sender);
// The sender of the one-argument form: the process-wide order client with
// the ordering-service settings read now (call it on the GUI thread, where
// the credential store answers); the sender itself may run on any thread.
OrderSender order_sender();
// Replaces what order_sender() gives (tests); an empty function restores it.
OrderSender set_order_sender(OrderSender sender);

}  // namespace history
