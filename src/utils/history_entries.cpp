/*
 * Turns one stored history entry into card lines, report values and filter decisions, and sends
 * its order again. A send runs through send_order_outcome: it loads the entry, builds the order as
 * JSON, writes it to a file, reads that file back, passes it to the sender and marks the row sent
 * after a success. How it ended travels as a SendOutcome, worded by outcome_text in the interface
 * language or by outcome_message in the source texts. order_sender supplies what transmits: the
 * process-wide override when one is set, otherwise the shared client with settings captured at
 * that moment.
 */
#include "utils/history_entries.h"

#include "utils/database.h"
#include "utils/db_manager.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/secure_api_client.h"

#include <QDateTime>
#include <QDir>

#include <sqlite3.h>

#include <stdexcept>

namespace history {

namespace {

using record_store::Cell;
using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;
using translations::text_in;

// Returned by reference so that set_order_sender can replace the override in place. Access is not
// synchronised, so replace it only while no other thread asks for a sender.
OrderSender& sender_override()
{
    static OrderSender sender;
    return sender;
}

const logger_config::ModuleLogger log("utils.history");

// These texts are also the keys that outcome_text looks up in the translation table, so rewording
// one here means rewording it there. The {1} is filled by outcome_text and cut out by
// outcome_message.
const char* const kNoWearer = "Impossible d'envoyer: pas de patient associé à cette entrée";
const char* const kRefusedLead = "Erreur envoi sécurisé: {1}";
const char* const kSendErrorLead = "Exception système: {1}";
const char* const kDatabaseLead = "Erreur base de données: {1}";

// The failure's own text is for the log: the result box says what went wrong
// in the interface language.
SendOutcome failed(SendOutcome outcome)
{
    // The outcome passes through unchanged, so an error path can log and return in one expression.
    log()->error(("Envoi depuis l'historique impossible: " + outcome.detail).toStdString());
    return outcome;
}

// The handler in send_order_outcome catches any std::exception, so the concrete type is recovered
// at run time. A DatabaseError without a cause, like an unrelated exception, gives 0, which
// database_failure words with its general text.
int sqlite_code_of(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const db_manager::DatabaseError*>(&e))
        return error->cause() ? error->cause()->primary_code() : 0;
    if (const auto* error = dynamic_cast<const sqlite_db::SqliteError*>(&e)) return error->primary_code();
    return 0;
}

// What a database failure means to the practitioner, by its SQLite code.
const char* database_failure(int sqlite_code)
{
    switch (sqlite_code) {
    case SQLITE_CANTOPEN: return "le fichier de la base de données ne peut pas être ouvert";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "la base de données est occupée par un autre programme";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return "la base de données ne peut pas être modifiée";
    case SQLITE_FULL: return "le disque est plein";
    case SQLITE_IOERR: return "erreur de lecture ou d'écriture sur le disque";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "le fichier de la base de données est endommagé";
    default: return "la base de données a refusé l'opération";
    }
}

}  // namespace

// The comparison is textual, not numeric: "0.00" counts as a value.
bool is_empty_value(const Cell& value)
{
    if (!value) return true;
    return value->isEmpty() || *value == "0" || *value == "0.0";
}

QString eye_line(const HistoryEntry& entry, const QString& eye)
{
    const record_store::LensValues& lens = entry.eye(eye).lens;
    if (is_empty_value(lens.p) || is_empty_value(lens.s)) return QString();
    // T is the one optional segment: when it is empty its label goes too, while M, diameter and zo
    // are appended without a check.
    const QString t_part = is_empty_value(lens.t) ? QString() : "  T: " + text(lens.t);
    const bool right = eye == "OD";
    return u8("\U0001F441  ") + (right ? "OD" : "OS") + u8("  •  ") + text(lens.type) +
           (right ? u8(" XOV  •  P: ") : u8(" XOB  •  P: ")) + text(lens.p) + "  M: " + text(lens.m) + " " + t_part +
           "  S: " + text(lens.s) + u8("  ∅: ") + text(lens.diameter) + "  " + text(lens.zo);
}

std::optional<record_store::LensValues> pdf_eye(const HistoryEntry& entry, const QString& eye)
{
    const record_store::LensValues& lens = entry.eye(eye).lens;
    // Only blank text excludes the eye. An M of "0" is still reported, because is_empty_value is
    // not used here.
    if (text(lens.m).isEmpty()) return std::nullopt;
    return lens;
}

QVariantMap pdf_eye_map(const HistoryEntry& entry, const QString& eye)
{
    const std::optional<record_store::LensValues> reported = pdf_eye(entry, eye);
    if (!reported) return {};
    const record_store::LensValues& lens = *reported;
    // A NULL cell becomes an invalid QVariant and keeps its key, so a reader can tell it from an
    // empty text.
    const auto value = [](const Cell& cell) { return cell ? QVariant(*cell) : QVariant(); };
    return {{"type", value(lens.type)}, {"sphere", value(lens.s)},        {"p", value(lens.p)}, {"m", value(lens.m)},
            {"t", value(lens.t)},       {"diameter", value(lens.diameter)}, {"zo", value(lens.zo)}};
}

bool is_listed(const HistoryEntry& entry, const QString& search, bool show_saved, bool show_sent)
{
    // Only the reference is lowered here. Search "b-1" finds "AB-12", but "B-1" would find
    // nothing.
    if (!search.isEmpty() && !text(entry.wearer_reference).toLower().contains(search)) return false;
    const QString status = text(entry.status);
    if (status == "saved" && !show_saved) return false;
    if (status == "sent" && !show_sent) return false;
    return true;
}

// Removes each occurrence, matching case: "Zo 5.5mm" gives "5.5" and "mm" alone gives null. A "0"
// stays "0", unlike in is_empty_value.
json_file::Json clean_order_value(const Cell& value)
{
    if (!value) return nullptr;
    QString cleaned = *value;
    cleaned.remove("Zo ").remove("mm");
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) return nullptr;
    return cleaned.toStdString();
}

// Hands back the former override so that a caller can restore it afterwards.
OrderSender set_order_sender(OrderSender sender)
{
    OrderSender previous = std::move(sender_override());
    sender_override() = std::move(sender);
    return previous;
}

OrderSender order_sender()
{
    // Returns a copy, so a later replacement does not affect senders already handed out.
    if (sender_override()) return sender_override();
    auto& client = secure_api_client::instance();
    secure_api_client::SecureAPIClient::Settings settings;
    try {
        settings = client._get_api_config();
    } catch (const std::exception& e) {
        // Reported by the send like any other failure of the sender.
        const std::string error = e.what();
        // The text is copied because the exception ends with this handler. The throw is delayed
        // until the sender runs, where send_order_outcome turns it into SendError.
        return [error](const json_file::Json&) -> std::pair<bool, QString> { throw std::runtime_error(error); };
    }
    // Settings are captured by value, so a worker thread does not have to read them again; the
    // client is captured by reference and must outlive the sender.
    return [&client, settings](const json_file::Json& order) -> std::pair<bool, QString> {
        const secure_api_client::ApiResult result = client.post_order(client.prepare_order(order, settings));
        return {result.success, result.text()};
    };
}

SendOutcome send_order_outcome(qint64 row_id, const OrderSender& sender)
{
    using Kind = SendOutcome::Kind;
    try {
        record_store::RecordStore store;
        const std::optional<HistoryEntry> entry = store.entry(row_id);
        if (!entry) return {Kind::NotFound};
        // A wearer id of 0 is treated like NULL.
        if (!entry->wearer_id || *entry->wearer_id == 0) return {Kind::NoWearer};
        const qint64 wearer_id = *entry->wearer_id;
        const QString account = database::get_account_settings().value("account_number").toString();

        json_file::Json order = json_file::Json::object();
        // Account "1234" and wearer 56 give "1234_56".
        order["order_reference"] = (account + "_" + QString::number(wearer_id)).toStdString();
        order["account_number"] = account.toStdString();
        for (const char* eye : {"OD", "OS"}) {
            const record_store::LensValues& lens = entry->eye(eye).lens;
            json_file::Json values = json_file::Json::object();
            const std::pair<const char*, const Cell*> keys[] = {{"P", &lens.p}, {"M", &lens.m}, {"T", &lens.t},
                                                                {"S", &lens.s}, {"Diameter", &lens.diameter},
                                                                {"Zo", &lens.zo}};
            for (const auto& [key, value] : keys) values[key] = clean_order_value(*value);
            // An eye goes into the order only when P and S both survive cleaning. Its other values
            // may be null and are still written under their keys.
            if (!values["P"].is_null() && !values["S"].is_null()) order[eye] = values;
        }

        const QString folder = QDir(database::get_data_dir()).filePath("order");
        if (!QDir().mkpath(folder)) return failed({Kind::OrderFileError, "Cannot create " + folder, folder});
        // Each send's file stays as its record, even a second send within one second.
        const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
        const QString file =
            json_file::free_path(QDir(folder).filePath("order_" + QString::number(wearer_id) + "_" + stamp + ".json"));
        QString write_error;
        // The file is written before the send, so it remains as a record even when sending fails.
        if (!json_file::write_json(file, order, {}, &write_error))
            return failed({Kind::OrderFileError, write_error, folder});

        std::pair<bool, QString> sent;
        try {
            QString read_error;
            // The sender receives what the file holds, not the object in memory, so an unreadable
            // file stops the send.
            const auto read_back = json_file::read_json(file, &read_error);
            if (!read_back) throw std::runtime_error(read_error.toStdString());
            // Two failures are kept apart: a returned false becomes Refused with the reason given,
            // an exception becomes SendError.
            sent = sender(*read_back);
        } catch (const std::exception& e) {
            return failed({Kind::SendError, QString::fromUtf8(e.what())});
        }
        if (!sent.first) return {Kind::Refused, sent.second};
        // The earlier returns leave the stored status as it was.
        store.set_status(row_id, QStringLiteral("sent"));
        log()->info(("Commande envoyee pour l'entree " + QString::number(row_id)).toStdString());
        return {Kind::Sent};
    } catch (const std::exception& e) {
        // Catches what is thrown outside the inner try. The empty path is passed only to reach the
        // sqlite_code field.
        return failed({Kind::DatabaseError, QString::fromUtf8(e.what()), QString(), sqlite_code_of(e)});
    }
}

QString outcome_title(const translations::Table& table) { return text_in(table, "Order Send Result"); }

QString outcome_text(const SendOutcome& outcome, const translations::Table& table)
{
    using Kind = SendOutcome::Kind;
    const auto filled = [&table](const char* key, const QString& value) {
        // The text is translated with its {1} still in place, since that is the form of the key,
        // and the value goes in afterwards.
        return text_in(table, u8(key)).replace(QStringLiteral("{1}"), value);
    };
    switch (outcome.kind) {
    case Kind::NotFound: return text_in(table, "Order not found in database");
    case Kind::NoWearer: return text_in(table, u8(kNoWearer));
    case Kind::Sent: return text_in(table, "Order sent to Ordrix!");
    case Kind::Refused:
        return filled(kRefusedLead, secure_api_client::reason_text(outcome.detail, table));
    case Kind::SendError: return filled(kSendErrorLead, outcome.detail);
    // Translated twice: the description of the failure first, then the lead that receives it.
    case Kind::DatabaseError: return filled(kDatabaseLead, text_in(table, u8(database_failure(outcome.sqlite_code))));
    case Kind::OrderFileError: return filled("Impossible d'enregistrer le fichier de commande dans {1}", outcome.path);
    }
    return QString();
}

QString outcome_message(const SendOutcome& outcome)
{
    using Kind = SendOutcome::Kind;
    // Removing the placeholder leaves "Erreur envoi sécurisé: ", to which the untranslated detail
    // is appended.
    const auto lead = [](const char* key) { return u8(key).remove(QStringLiteral("{1}")); };
    switch (outcome.kind) {
    case Kind::Refused: return lead(kRefusedLead) + outcome.detail;
    case Kind::SendError: return lead(kSendErrorLead) + outcome.detail;
    case Kind::DatabaseError:
    // Shares the database lead here, whereas outcome_text has a separate sentence naming the
    // folder.
    case Kind::OrderFileError: return lead(kDatabaseLead) + outcome.detail;
    default: return outcome_text(outcome, {});
    }
}

// The sender is obtained on the calling thread before the send starts.
std::pair<bool, QString> send_order_from_db(qint64 row_id) { return send_order_from_db(row_id, order_sender()); }

std::pair<bool, QString> send_order_from_db(qint64 row_id, const OrderSender& sender)
{
    const SendOutcome outcome = send_order_outcome(row_id, sender);
    return {outcome.sent(), outcome_message(outcome)};
}

}  // namespace history
