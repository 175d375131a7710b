/*
 * Sends lens orders as JSON POST requests to a configured endpoint and turns each outcome into an
 * ApiResult holding a success flag and a message. An order goes through two stages: preparation
 * finds the URL and key, checks the payload and builds the request, then posting sends that
 * request with growing waits between attempts. A refusal met in the first stage travels inside the
 * prepared order and is handed back by the second without any network traffic. Refusal texts are
 * French and double as translation keys. The options are shared state behind a mutex, and the
 * methods work on copies of them.
 */
#include "utils/secure_api_client.h"

#include "core/translation_manager.h"
#include "utils/embedded_config.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <thread>

namespace secure_api_client {

namespace {

using Json = json_file::Json;

const logger_config::ModuleLogger log("utils.secure_api_client");

// Both texts reach the translator whole, as lookup keys, so rewording one changes the key that is
// looked up.
const QString kMissingConfig = QStringLiteral("Configuration API manquante. Configurez l'API dans les paramètres.");
const QString kInvalidData = QStringLiteral("Données de commande invalides");
// Largest reply read from the order endpoint.
constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// The message is stored as a JSON string, so ApiResult::text() gives it back without quotes.
ApiResult fail(const QString& message) { return {false, Json(message.toStdString())}; }

// Python-like truthiness of a payload value, so that 0, "" and {} count as
// missing in the same way.
bool is_truthy(const Json& value)
{
    // The type decides the test: 0 and 0.0 are missing but the string "0" is present, since
    // strings, arrays and objects count by emptiness alone.
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

// Accepts JSON numbers and strings such as "45.00", "12.", ".5", "-1.5e3" or " 7 ". A decimal
// comma ("1,5"), an empty string and a boolean are refused.
bool reads_as_decimal(const Json& value)
{
    if (value.is_number()) return true;
    if (!value.is_string()) return false;
    static const QRegularExpression decimal(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    return decimal.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

QString value_text(const Json& value)
{
    // Strings come back without JSON quotes; other values as their JSON text, so the number 12
    // gives "12".
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(json_file::dump(value, -1, false));
}

// Server text goes into the log on one line.
QString one_line(QString text) { return text.replace('\r', "\\r").replace('\n', "\\n"); }

// The endpoint without user name, password, query or fragment, which may
// carry credentials and must never reach the log.
QString url_for_log(const QString& url)
{
    QUrl u(url);
    u.setUserInfo(QString());
    u.setQuery(QString());
    u.setFragment(QString());
    return u.toString();
}

std::optional<Json> parse_json(const QByteArray& body)
{
    // With exceptions switched off, a malformed or empty body yields a discarded value, which
    // becomes nullopt here. A valid body "null" still counts as parsed, so callers test for an
    // object before looking up members.
    Json parsed = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

// On success the message may be the server's whole JSON reply, which then reads as its JSON text.
QString ApiResult::text() const { return value_text(message); }

namespace {

// Translates a refusal built around a changing part. "Erreur API: 404" matches the key "Erreur
// API: {1}" with the detail "404"; the key is translated, then the detail is put in place of
// "{1}". The patterns must keep the exact wording of the texts built in post_order and
// test_connection, or the match fails and the full sentence is looked up instead.
template <class Translate>
QString reason_in(const QString& reason, const Translate& translate)
{
    // The refusals with a count or a detail inside, keyed with "{1}" in its place.
    static const char* const variable[] = {
        "Impossible de se connecter à l'API après {1} tentatives",
        "Timeout après {1} tentatives: Impossible de joindre l'API",
        "Erreur serveur API après {1} tentatives",
        "Échec de l'envoi après {1} tentatives",
        "Erreur API: {1}",
        "Erreur de validation: {1}",
        "Erreur inattendue: {1}",
        "Authentification échouée: {1}",
    };
    for (const char* raw : variable) {
        const QString key = QString::fromUtf8(raw);
        const int at = key.indexOf(QStringLiteral("{1}"));
        const QString head = key.left(at), tail = key.mid(at + 3);
        // The strict size test demands a detail of at least one character and keeps head and tail
        // from overlapping in a short text.
        if (reason.size() > head.size() + tail.size() && reason.startsWith(head) && reason.endsWith(tail)) {
            // The detail is translated too, because it can be a fixed text itself, as in "Erreur
            // de validation: Données de commande invalides". A detail such as "3" is passed
            // through the same lookup.
            const QString detail = reason.mid(head.size(), reason.size() - head.size() - tail.size());
            return translate(key).replace(QStringLiteral("{1}"), translate(detail));
        }
    }
    return translate(reason);
}

}  // namespace

QString reason_text(const QString& reason)
{
    return reason_in(reason, [](const QString& text) { return core::translate_text(text); });
}

// Same matching as above, but against the given table instead of the program's current
// translation.
QString reason_text(const QString& reason, const translations::Table& table)
{
    return reason_in(reason, [&table](const QString& text) { return translations::text_in(table, text); });
}

SecureAPIClient::SecureAPIClient() : SecureAPIClient(Options{}) {}

SecureAPIClient::SecureAPIClient(Options options) { set_options(std::move(options)); }

void SecureAPIClient::set_options(Options options)
{
    // Copied before the move below, which would leave the member unusable for the call after the
    // lock. The mutex covers options_ only, and is released before the HTTP client is touched.
    const QString ca_bundle = options.ca_bundle;
    {
        const std::lock_guard<std::mutex> lock(options_mutex_);
        options_ = std::move(options);
    }
    http_.set_ca_bundle(ca_bundle);
}

SecureAPIClient::Options SecureAPIClient::options() const
{
    // Returns a copy, so a caller keeps one consistent set of options even if set_options runs
    // meanwhile.
    const std::lock_guard<std::mutex> lock(options_mutex_);
    return options_;
}

// The built-in configuration wins when it is complete; otherwise the stored settings are read. URL
// and key come from the same source, so one source's key is not paired with the other's URL.
// Either value may be missing, which callers must check, and an exception from the store is left
// to them.
SecureAPIClient::Settings SecureAPIClient::_get_api_config() const
{
    const Options current = options();
    const auto& embedded = current.embedded ? *current.embedded : embedded_config::instance();
    try {
        if (embedded.is_configured()) return {embedded.get_api_url(), embedded.get_api_key()};
    } catch (const std::exception&) {
        // A broken built-in slot falls through to the stored settings.
    }
    auto& store = current.store ? *current.store : secure_config::instance();
    const auto config = store.load_api_config();
    return {config.api_url, config.api_key};
}

http_client::Headers SecureAPIClient::_prepare_headers(const QString& api_key) const
{
    return {
        {"Content-Type", "application/json"},
        {"X-API-KEY", api_key.toUtf8()},
        {"User-Agent", kUserAgent},
        {"Accept", "application/json"},
    };
}

// Absent, null and empty fields are skipped, so an empty object passes; the first filled field
// that does not read as a decimal fails the eye. Other fields are not examined.
bool SecureAPIClient::_validate_eye_data(const Json& eye) const
{
    if (!eye.is_object()) return false;
    for (const char* field : {"P", "M", "T", "S", "Diameter", "Zo"}) {
        const auto it = eye.find(field);
        if (it == eye.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) continue;
        if (!reads_as_decimal(*it)) {
            log()->error(("Valeur non numérique pour " + QString::fromLatin1(field) + ": " + one_line(value_text(*it)))
                             .toStdString());
            return false;
        }
    }
    return true;
}

// Needs a non-empty reference and account number and at least one eye. An eye whose key is present
// must be an object: "OS": null fails the order even when "OD" is good, so a missing eye has to be
// left out entirely.
bool SecureAPIClient::_validate_order_data(const Json& order_data) const
{
    if (!order_data.is_object()) return false;
    for (const char* field : {"order_reference", "account_number"}) {
        const auto it = order_data.find(field);
        if (it == order_data.end() || !is_truthy(*it)) {
            log()->error(std::string("Champ obligatoire manquant: ") + field);
            return false;
        }
    }
    if (!order_data.contains("OD") && !order_data.contains("OS")) {
        log()->error("Aucune donnée d'œil présente");
        return false;
    }
    for (const char* eye : {"OD", "OS"}) {
        const auto it = order_data.find(eye);
        if (it != order_data.end() && !_validate_eye_data(*it)) return false;
    }
    return true;
}

// Writes the names of the top-level keys, not their values, so order contents stay out of this log
// line. The URL is stripped before being cut to 50 characters; cutting first could leave part of a
// query in it.
void SecureAPIClient::_log_request_safely(const QString& method, const QString& url, const Json& data) const
{
    QStringList keys;
    if (data.is_object())
        for (const auto& item : data.items()) keys << "'" + QString::fromStdString(item.key()) + "'";
    log()->info(("API Request: " + method + " " + url_for_log(url).left(50) + "... Data keys: [" + keys.join(", ")
                 + "]")
                    .toStdString());
}

void SecureAPIClient::_log_response_safely(int status, const QByteArray& body) const
{
    const QString text = QString::fromUtf8(body);
    // The length logged counts decoded characters, not bytes: a body of "é" is two bytes but logs
    // 1.
    log()->info(("API Response: " + QString::number(status) + " - Content-Length: "
                 + QString::number(text.toUcs4().size()))
                    .toStdString());
    // The cut to 200 comes before the escaping, so the logged line can be a little longer than
    // that.
    if (status >= 400)
        log()->error(
            ("API Error Response: " + (text.isEmpty() ? QStringLiteral("No error details") : one_line(text.left(200))))
                .toStdString());
}

http_client::Request SecureAPIClient::make_request(const QString& url, const QString& api_key,
                                                   const Json& payload) const
{
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = _prepare_headers(api_key);
    request.body = QByteArray::fromStdString(json_file::dump(payload, -1, true));
    // The one timeout option bounds connecting and reading separately, so a single attempt can
    // last longer than its value.
    const int timeout_ms = options().timeout_ms;
    request.connect_timeout_ms = timeout_ms;
    request.read_timeout_ms = timeout_ms;
    // The API key travels in a header: never let a redirect carry it elsewhere.
    request.redirects = http_client::Redirects::SameOrigin;
    request.max_body_bytes = kMaxReplyBytes;
    return request;
}

// Settings are resolved once, during preparation; retries reuse the same URL, key and body even if
// the settings change in between.
ApiResult SecureAPIClient::send_order(const Json& order_data, int max_retries)
{
    return post_order(prepare_order(order_data), max_retries);
}

// Reads the settings, then defers to the overload below. A failure to read them becomes a refusal
// instead of an exception.
SecureAPIClient::PreparedOrder SecureAPIClient::prepare_order(const Json& order_data) const
{
    Settings settings;
    try {
        settings = _get_api_config();
    } catch (const std::exception& e) {
        log()->error(std::string("Erreur inattendue API: ") + e.what());
        PreparedOrder order;
        order.refusal = fail("Erreur inattendue: " + QString::fromUtf8(e.what()));
        return order;
    }
    return prepare_order(order_data, settings);
}

// Leaves either a request or a refusal in the result. The configuration is checked before the
// data, so an invalid order without a configured API reports the missing configuration.
SecureAPIClient::PreparedOrder SecureAPIClient::prepare_order(const Json& order_data, const Settings& settings) const
{
    PreparedOrder order;
    try {
        const auto& [url, key] = settings;
        if (!url || url->isEmpty() || !key || key->isEmpty()) {
            order.refusal = fail(kMissingConfig);
            return order;
        }
        bool valid = false;
        try {
            valid = _validate_order_data(order_data);
        } catch (const std::exception&) {
            // An exception during the checks means invalid data; without this inner catch it would
            // be reported as an unexpected error.
            valid = false;
        }
        if (!valid) {
            order.refusal = fail(kInvalidData);
            return order;
        }
        // Logged once per order at preparation, before anything is sent; post_order logs the
        // attempts themselves.
        _log_request_safely("POST", *url, order_data);
        order.request = make_request(*url, *key, order_data);
    } catch (const std::exception& e) {
        log()->error(std::string("Erreur inattendue API: ") + e.what());
        order.refusal = fail("Erreur inattendue: " + QString::fromUtf8(e.what()));
    }
    return order;
}

// Here max_retries is the total number of attempts, the first included. Server errors (500 and
// up), timeouts and connection failures are tried again; other statuses, TLS failures and unknown
// errors end the loop at once. The waits block the calling thread unless the options supply their
// own wait function.
ApiResult SecureAPIClient::post_order(const PreparedOrder& order, int max_retries)
{
    if (!order.request) return order.refusal;
    const std::function<void(int)> wait = options().wait;
    auto wait_seconds = [&wait](int seconds) {
        if (wait)
            wait(seconds);
        else
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
    };
    try {
        const http_client::Request& request = *order.request;
        const QString n = QString::number(max_retries);

        for (int k = 1; k <= max_retries; ++k) {
            const QString attempt = QString::number(k) + "/" + n;
            if (k > 1) {
                // Doubles with each attempt: 4 seconds before the second, 8 before the third, so
                // three attempts wait 12 seconds in total.
                const int delay = 1 << k;
                log()->info(("🔄 Retry attempt " + attempt + " after " + QString::number(delay) + "s delay...")
                                .toStdString());
                wait_seconds(delay);
            }
            log()->info(("📤 Sending order (attempt " + attempt + ")...").toStdString());
            const http_client::Response r = http_.send(request);

            // ok() means a reply arrived, whatever its status; refusals by the server are handled
            // in this branch, transport failures in the switch below.
            if (r.ok()) {
                _log_response_safely(r.status, r.body);
                if (r.status == 200 || r.status == 201) {
                    QString message = QStringLiteral("Commande envoyée avec succès");
                    if (k > 1) message += " (après " + QString::number(k) + " tentatives)";
                    log()->info(("✅ " + message).toStdString());
                    // The server's JSON reply becomes the message when it parses; the French
                    // success text is the fallback for an empty or non-JSON body.
                    if (const auto parsed = parse_json(r.body)) return {true, *parsed};
                    return {true, Json(message.toStdString())};
                }
                if (r.status == 401) return fail(QStringLiteral("Erreur d'authentification API. Vérifiez votre clé API."));
                if (r.status == 400) {
                    const auto parsed = parse_json(r.body);
                    if (!parsed || !parsed->is_object()) return fail(kInvalidData);
                    // {"error": "x"} gives "Erreur de validation: x". A missing or null member
                    // puts the general text after the prefix, while a body that is no JSON object
                    // gives that text alone.
                    const auto error = parsed->find("error");
                    const QString reason = (error == parsed->end() || error->is_null()) ? kInvalidData : value_text(*error);
                    return fail("Erreur de validation: " + reason);
                }
                if (r.status >= 500) {
                    if (k < max_retries) {
                        log()->warn(("⚠️ Server error " + QString::number(r.status) + ", will retry...").toStdString());
                        continue;
                    }
                    return fail("Erreur serveur API après " + n + " tentatives");
                }
                return fail("Erreur API: " + QString::number(r.status));
            }

            switch (r.error) {
            case http_client::ErrorKind::ConnectTimeout:
            case http_client::ErrorKind::ReadTimeout:
                log()->error(("⏱️ Timeout on attempt " + attempt).toStdString());
                // Inside the switch, continue moves on to the next pass of the for loop; on the
                // last attempt the return below it runs instead.
                if (k < max_retries) continue;
                return fail("Timeout après " + n + " tentatives: Impossible de joindre l'API");
            case http_client::ErrorKind::Tls:
                log()->error("Erreur SSL - no retry");
                return fail(QStringLiteral("Erreur de certificat SSL. Vérifiez la connexion sécurisée."));
            case http_client::ErrorKind::Refused:
            case http_client::ErrorKind::Dns:
            case http_client::ErrorKind::Connection:
                log()->error(("🔌 Connection error on attempt " + attempt).toStdString());
                if (k < max_retries) continue;
                return fail("Impossible de se connecter à l'API après " + n + " tentatives");
            default:
                log()->error(("Erreur inattendue API: " + r.error_text).toStdString());
                return fail("Erreur inattendue: " + r.error_text);
            }
        }
        // Reached only when max_retries is zero or negative: with one or more attempts, the last
        // pass returns on each of its paths.
        return fail("Échec de l'envoi après " + n + " tentatives");
    } catch (const std::exception& e) {
        log()->error(std::string("Erreur inattendue API: ") + e.what());
        return fail("Erreur inattendue: " + QString::fromUtf8(e.what()));
    }
}

// Posts a small test order to the same URL as real orders and reads the reply as a verdict on URL
// and key. It makes one attempt, without retries, and skips _validate_order_data.
ApiResult SecureAPIClient::test_connection()
{
    try {
        const auto [url, key] = _get_api_config();
        if (!url || url->isEmpty()) return fail(QStringLiteral("URL API non configurée"));
        if (!key || key->isEmpty()) return fail(QStringLiteral("Clé API non configurée"));

        const Options current = options();
        // The account number comes from the stored settings even when URL and key are built in, so
        // it must be configured there in both cases.
        auto& store = current.store ? *current.store : secure_config::instance();
        const QString account = store.load_api_config().account_number.value_or(QString());
        if (account.isEmpty()) return fail(QStringLiteral("Numéro de compte non configuré"));

        Json payload = Json::object();
        payload["order_reference"] =
            ("TEST_CONNECTION_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss")).toStdString();
        payload["account_number"] = account.toStdString();
        payload["OD"] = {{"P", "45.00"}, {"M", "0.00"}, {"T", "0.00"}, {"S", "45.00"}, {"Diameter", "11.00"}, {"Zo", "5"}};

        const http_client::Response r = http_.send(make_request(*url, *key, payload));
        if (r.ok()) {
            const auto parsed = parse_json(r.body);
            // Gives the reply's "error" member as text, or nothing when the body is not an object
            // or the member is absent or null.
            auto error_member = [&]() -> std::optional<QString> {
                if (!parsed || !parsed->is_object()) return std::nullopt;
                const auto it = parsed->find("error");
                if (it == parsed->end() || it->is_null()) return std::nullopt;
                return value_text(*it);
            };
            if (r.status == 200 || r.status == 201)
                return {true, Json("Connexion réussie! Credentials valides.")};
            if (r.status == 401)
                return fail("Authentification échouée: " + error_member().value_or(QStringLiteral("Clé API invalide")));
            if (r.status == 400) {
                // A 400 whose error mentions "Validation" counts as success: the server is taken
                // to have accepted the key and refused only the test data. The comparison is
                // case-sensitive, so "validation" alone does not qualify.
                if (error_member().value_or(QString()).contains("Validation"))
                    return {true, Json("Connexion OK (authentification validée)")};
                return fail(QStringLiteral("Erreur de validation: vérifiez la configuration"));
            }
            return fail("Erreur serveur: " + QString::number(r.status));
        }
        switch (r.error) {
        // Reported apart from the other failures because the connection was made and only the
        // answer is missing.
        case http_client::ErrorKind::ReadTimeout: return fail(QStringLiteral("Timeout: le serveur ne répond pas"));
        case http_client::ErrorKind::ConnectTimeout:
        case http_client::ErrorKind::Tls:
        case http_client::ErrorKind::Refused:
        case http_client::ErrorKind::Dns:
        case http_client::ErrorKind::Connection:
            return fail(QStringLiteral("Impossible de joindre le serveur. Vérifiez l'URL et votre connexion."));
        default: return fail("Erreur: " + r.error_text);
        }
    } catch (const std::exception& e) {
        return fail("Erreur: " + QString::fromUtf8(e.what()));
    }
}

// One client shared by all callers, built on first use; options set on it therefore apply to each
// of them.
SecureAPIClient& instance()
{
    static SecureAPIClient client;
    return client;
}

}  // namespace secure_api_client
