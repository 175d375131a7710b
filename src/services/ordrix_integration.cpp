/*
 * Keeps the Ordrix connection settings in a one-row SQLite table and posts orders with them. The
 * constructor loads the row into config, deciphering the API key; save_config enciphers the key,
 * writes the row and then replaces config. send_order works from config in memory and does not
 * read the table again. Failures caught while loading or saving are printed through say, and those
 * of sending come back in the OrdrixResult.
 */
#include "services/ordrix_integration.h"

#include "services/order_format.h"
#include "utils/fernet.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"
#include "utils/secure_config.h"
#include "utils/sqlite_db.h"

#include <iostream>
#include <stdexcept>

namespace ordrix_integration {

using json_file::Json;

namespace {

// The CHECK allows no id but 1, so the table can hold a single row. Loading and saving both run
// this statement, so either may come first on a new file.
const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS ordrix_config ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "api_url TEXT, account_number TEXT, api_key TEXT, enabled INTEGER DEFAULT 0)";

QString text_or_empty(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

using progress_lines::say;

// Shaped like a Fernet token: URL-safe Base64 whose first byte is the version
// 0x80 and long enough for stamp, IV, one block and the MAC.
bool looks_like_token(const QString& value)
{
    // Aborting on bad characters gives an empty array instead of a partial decode, so ordinary
    // text fails the length test below.
    const QByteArray raw = QByteArray::fromBase64(value.toLatin1(), QByteArray::Base64UrlEncoding |
                                                                         QByteArray::AbortOnBase64DecodingErrors);
    // The parts add up to 73 bytes. The length is tested first, which also keeps at(0) from
    // reading an empty array.
    return raw.size() >= 1 + 8 + 16 + 16 + 32 && static_cast<unsigned char>(raw.at(0)) == 0x80;
}

QString json_text(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

// Strips every trailing slash, so "host" and "host//" both give "host/api/orders".
QString orders_endpoint(const QString& base_url)
{
    QString base = base_url;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + "/api/orders";
}

Json OrdrixConfig::to_json() const
{
    Json j = Json::object();
    j["api_url"] = api_url.toStdString();
    j["account_number"] = account_number.toStdString();
    j["api_key"] = api_key.toStdString();
    j["enabled"] = enabled;
    return j;
}

OrdrixConfig OrdrixConfig::from_json(const Json& map)
{
    OrdrixConfig c;
    if (!map.is_object()) return c;
    c.api_url = json_text(map, "api_url");
    c.account_number = json_text(map, "account_number");
    c.api_key = json_text(map, "api_key");
    const auto it = map.find("enabled");
    // Only a JSON true enables the integration; 1 or "true" reads as disabled.
    c.enabled = it != map.end() && it->is_boolean() && it->get<bool>();
    return c;
}

OrdrixIntegration::OrdrixIntegration(const QString& db_path) : OrdrixIntegration(db_path, Options{}) {}

OrdrixIntegration::OrdrixIntegration(const QString& db_path, Options options)
    : db_path_(db_path), options_(options)
{
    // Needs db_path_ and options_ already set, as it uses both. A standard exception during
    // loading does not leave the constructor; config then holds its defaults.
    load_config();
}

secure_config::SecureConfig& OrdrixIntegration::store() const
{
    return options_.store ? *options_.store : secure_config::instance();
}

// Gives the deciphered key when decryption works, the stored text when it does not look like a
// token, and an empty text for a token that cannot be opened. The swallowed exception leads on to
// that shape test.
QString OrdrixIntegration::decipher_key(const QString& stored) const
{
    if (stored.isEmpty()) return stored;
    if (const auto key = store()._get_or_create_key()) {
        try {
            return store()._decrypt_value(stored, *key);
        } catch (const std::exception&) {
        }
    }
    // A value that is no token at all was stored plain by an older version.
    // A token that does not open (key lost) is unusable: sending it as the
    // key would only hand the server our ciphertext.
    if (looks_like_token(stored)) {
        say(QString::fromUtf8("Erreur chargement config Ordrix: clé API illisible (clé de chiffrement perdue)"));
        // The empty key makes send_order answer that the configuration is incomplete, while the
        // address and account number stay loaded.
        return QString();
    }
    return stored;
}

void OrdrixIntegration::load_config()
{
    config = OrdrixConfig{};
    try {
        sqlite_db::Connection db(db_path_);
        db.exec(kCreateTable);
        const auto rows =
            db.query("SELECT api_url, account_number, api_key, enabled FROM ordrix_config WHERE id = ?", {1});
        // No row yet is not an error: config stays at the defaults set above.
        if (rows.empty()) return;
        const sqlite_db::Row& row = rows.front();
        config.api_url = text_or_empty(row.value(0));
        config.account_number = text_or_empty(row.value(1));
        config.api_key = decipher_key(text_or_empty(row.value(2)));
        config.enabled = !row.value(3).isNull() && row.value(3).toLongLong() != 0;
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur chargement config Ordrix: ") + QString::fromUtf8(e.what()));
        // Reset again because the exception may come after some fields were already filled.
        config = OrdrixConfig{};
    }
}

bool OrdrixIntegration::save_config(const OrdrixConfig& record)
{
    try {
        QString stored_key;
        if (!record.api_key.isEmpty()) {
            // The key is enciphered before the database is opened, so a failure here leaves the
            // stored row as it was. An empty API key skips this step and needs no encryption key.
            const auto key = store()._get_or_create_key();
            // Never stored in clear.
            if (!key) throw std::runtime_error("aucune clé de chiffrement disponible");
            stored_key = store()._encrypt_value(record.api_key, *key);
        }
        sqlite_db::Connection db(db_path_);
        db.exec(kCreateTable);
        sqlite_db::Transaction tx(db);
        // The INSERT and the UPDATE list their columns in this same order, so one list serves
        // both.
        const QVariantList values{record.api_url, record.account_number, stored_key, record.enabled ? 1 : 0};
        if (db.query("SELECT 1 FROM ordrix_config WHERE id = ?", {1}).empty())
            db.run("INSERT INTO ordrix_config (id, api_url, account_number, api_key, enabled) VALUES (1, ?, ?, ?, ?)",
                   values);
        else
            db.run("UPDATE ordrix_config SET api_url = ?, account_number = ?, api_key = ?, enabled = ? WHERE id = 1",
                   values);
        tx.commit();
        // Set only after the commit, so a failed save leaves the settings in memory unchanged.
        config = record;
        return true;
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur sauvegarde config Ordrix: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Blocks its caller until the reply or a time-out. The result holds a success flag, a message to
// show and the id from the server's reply, null on failure.
OrdrixResult OrdrixIntegration::send_order(const Json& pivot_data, const QString& patient_name)
{
    if (!config.enabled) return {false, QStringLiteral("Ordrix integration is not enabled"), nullptr};
    if (config.api_url.isEmpty() || config.account_number.isEmpty() || config.api_key.isEmpty())
        return {false, QStringLiteral("Ordrix configuration is incomplete"), nullptr};

    order_format::PayloadArgs args;
    args.patient_name = patient_name;
    args.reference_style = QStringLiteral("timestamp");
    // No order_reference is set, so each call generates one from the current time; sending the
    // same order again later gives it another reference. These options write both eyes and every
    // value as text.
    args.options = order_format::DESKTOP_OPTIONS;
    const Json payload = order_format::build_order_payload(pivot_data, config.account_number, args);

    http_client::Request request;
    request.method = "POST";
    request.url = orders_endpoint(config.api_url);
    request.headers = {{"Content-Type", "application/json"}, {"X-API-KEY", config.api_key.toUtf8()}};
    request.body = QByteArray::fromStdString(json_file::dump(payload, -1));
    // Connecting and reading each get the full limit, so a call can last longer than one
    // order_timeout_ms.
    request.connect_timeout_ms = options_.order_timeout_ms;
    request.read_timeout_ms = options_.order_timeout_ms;
    const http_client::Response response = http_.send(request);

    // This covers transport failures; the HTTP status is judged separately below. After a read
    // time-out the server may still have received the order.
    if (!response.ok()) {
        switch (response.error) {
        case http_client::ErrorKind::ConnectTimeout:
        case http_client::ErrorKind::ReadTimeout:
            return {false, QStringLiteral("Connection timeout. Check your network and API URL."), nullptr};
        case http_client::ErrorKind::Dns:
        case http_client::ErrorKind::Refused:
        case http_client::ErrorKind::Connection:
        case http_client::ErrorKind::Tls:
            return {false, QStringLiteral("Cannot connect to Ordrix server. Check the API URL."), nullptr};
        default:
            return {false, "Unexpected error: " + response.error_text, nullptr};
        }
    }
    if (response.status != 201)
        return {false, "Error: " + QString::number(response.status) + " - " + QString::fromUtf8(response.body),
                nullptr};

    // With exceptions turned off, bad JSON gives a discarded value that the next line can test.
    const Json reply = Json::parse(response.body.toStdString(), nullptr, false);
    if (reply.is_discarded()) return {false, QStringLiteral("Unexpected error: reply is not JSON"), nullptr};
    if (!reply.is_object()) return {false, QStringLiteral("Unexpected error: reply is not a JSON object"), nullptr};
    const auto id = reply.find("id");
    // The id is passed on in whatever JSON type the server used. A reply without one still counts
    // as success, with a null id.
    return {true, QStringLiteral("Order sent successfully to Ordrix"), id != reply.end() ? *id : Json(nullptr)};
}

}  // namespace ordrix_integration
