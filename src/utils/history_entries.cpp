#include "utils/history_entries.h"

#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/secure_api_client.h"

#include <QDateTime>
#include <QDir>

#include <stdexcept>

namespace history {

namespace {

using record_store::Cell;
using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;

OrderSender& sender_override()
{
    static OrderSender sender;
    return sender;
}

}  // namespace

bool is_empty_value(const Cell& value)
{
    if (!value) return true;
    return value->isEmpty() || *value == "0" || *value == "0.0";
}

QString eye_line(const HistoryEntry& entry, const QString& eye)
{
    const record_store::LensValues& lens = entry.eye(eye).lens;
    if (is_empty_value(lens.p) || is_empty_value(lens.s)) return QString();
    const QString t_part = is_empty_value(lens.t) ? QString() : "  T: " + text(lens.t);
    const bool right = eye == "OD";
    return u8("\U0001F441  ") + (right ? "OD" : "OS") + u8("  •  ") + text(lens.type) +
           (right ? u8(" XOV  •  P: ") : u8(" XOB  •  P: ")) + text(lens.p) + "  M: " + text(lens.m) + " " + t_part +
           "  S: " + text(lens.s) + u8("  ∅: ") + text(lens.diameter) + "  " + text(lens.zo);
}

std::optional<record_store::LensValues> pdf_eye(const HistoryEntry& entry, const QString& eye)
{
    const record_store::LensValues& lens = entry.eye(eye).lens;
    if (text(lens.m).isEmpty()) return std::nullopt;
    return lens;
}

QVariantMap pdf_eye_map(const HistoryEntry& entry, const QString& eye)
{
    const std::optional<record_store::LensValues> reported = pdf_eye(entry, eye);
    if (!reported) return {};
    const record_store::LensValues& lens = *reported;
    const auto value = [](const Cell& cell) { return cell ? QVariant(*cell) : QVariant(); };
    return {{"type", value(lens.type)}, {"sphere", value(lens.s)},        {"p", value(lens.p)}, {"m", value(lens.m)},
            {"t", value(lens.t)},       {"diameter", value(lens.diameter)}, {"zo", value(lens.zo)}};
}

bool is_listed(const HistoryEntry& entry, const QString& search, bool show_saved, bool show_sent)
{
    if (!search.isEmpty() && !text(entry.wearer_reference).toLower().contains(search)) return false;
    const QString status = text(entry.status);
    if (status == "saved" && !show_saved) return false;
    if (status == "sent" && !show_sent) return false;
    return true;
}

json_file::Json clean_order_value(const Cell& value)
{
    if (!value) return nullptr;
    QString cleaned = *value;
    cleaned.remove("Zo ").remove("mm");
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) return nullptr;
    return cleaned.toStdString();
}

OrderSender set_order_sender(OrderSender sender)
{
    OrderSender previous = std::move(sender_override());
    sender_override() = std::move(sender);
    return previous;
}

OrderSender order_sender()
{
    if (sender_override()) return sender_override();
    auto& client = secure_api_client::instance();
    secure_api_client::SecureAPIClient::Settings settings;
    try {
        settings = client._get_api_config();
    } catch (const std::exception& e) {
        // Reported by the send like any other failure of the sender.
        const std::string error = e.what();
        return [error](const json_file::Json&) -> std::pair<bool, QString> { throw std::runtime_error(error); };
    }
    return [&client, settings](const json_file::Json& order) -> std::pair<bool, QString> {
        const secure_api_client::ApiResult result = client.post_order(client.prepare_order(order, settings));
        return {result.success, result.text()};
    };
}

std::pair<bool, QString> send_order_from_db(qint64 row_id) { return send_order_from_db(row_id, order_sender()); }

std::pair<bool, QString> send_order_from_db(qint64 row_id, const OrderSender& sender)
{
    try {
        record_store::RecordStore store;
        const std::optional<HistoryEntry> entry = store.entry(row_id);
        if (!entry) return {false, "Order not found in database"};
        if (!entry->wearer_id || *entry->wearer_id == 0)
            return {false, u8("Impossible d'envoyer: pas de patient associé à cette entrée")};
        const qint64 wearer_id = *entry->wearer_id;
        const QString account = database::get_account_settings().value("account_number").toString();

        json_file::Json order = json_file::Json::object();
        order["order_reference"] = (account + "_" + QString::number(wearer_id)).toStdString();
        order["account_number"] = account.toStdString();
        for (const char* eye : {"OD", "OS"}) {
            const record_store::LensValues& lens = entry->eye(eye).lens;
            json_file::Json values = json_file::Json::object();
            const std::pair<const char*, const Cell*> keys[] = {{"P", &lens.p}, {"M", &lens.m}, {"T", &lens.t},
                                                                {"S", &lens.s}, {"Diameter", &lens.diameter},
                                                                {"Zo", &lens.zo}};
            for (const auto& [key, value] : keys) values[key] = clean_order_value(*value);
            if (!values["P"].is_null() && !values["S"].is_null()) order[eye] = values;
        }

        const QString folder = QDir(database::get_data_dir()).filePath("order");
        if (!QDir().mkpath(folder)) throw std::runtime_error(("Cannot create " + folder).toStdString());
        const QString file = QDir(folder).filePath("order_" + QString::number(wearer_id) + "_" +
                                                   QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".json");
        QString write_error;
        if (!json_file::write_json(file, order, {}, &write_error)) throw std::runtime_error(write_error.toStdString());

        std::pair<bool, QString> sent;
        try {
            QString read_error;
            const auto read_back = json_file::read_json(file, &read_error);
            if (!read_back) throw std::runtime_error(read_error.toStdString());
            sent = sender(*read_back);
        } catch (const std::exception& e) {
            return {false, u8("Exception système: ") + QString::fromUtf8(e.what())};
        }
        if (!sent.first) return {false, u8("Erreur envoi sécurisé: ") + sent.second};
        store.set_status(row_id, QStringLiteral("sent"));
        logger_config::get_logger("utils.history")
            ->info(("Commande envoyee pour l'entree " + QString::number(row_id)).toStdString());
        return {true, "Order sent to Ordrix!"};
    } catch (const std::exception& e) {
        return {false, u8("Erreur base de données: ") + QString::fromUtf8(e.what())};
    }
}

}  // namespace history
