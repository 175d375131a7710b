#pragma once
// Client of the ordering service's order endpoint: checks an order payload,
// posts it as JSON with the practitioner's API key, retries the failures
// that may pass and reduces the outcome to a success flag and a message.
//
// Messages may carry text from the server (a JSON reply, a validation
// error): whoever displays them must show them as plain text or escape them
// before putting them into rich text.

#include "utils/http_client.h"
#include "utils/json_file.h"
#include "utils/translations.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace embedded_config {
class EmbeddedAPIConfig;
}
namespace secure_config {
class SecureConfig;
}

namespace secure_api_client {

inline constexpr const char* kUserAgent = "Mirelune/1.0";

struct ApiResult {
    bool success = false;
    // A text, except after an accepted order whose reply was JSON: then the
    // parsed reply.
    json_file::Json message;

    // The message as display text (a text as it is, other JSON compact).
    QString text() const;
};

// A refusal of this client (written in its source language, a count or a
// detail inside) in the interface language; any other text as it is.
QString reason_text(const QString& reason);
// The same in the language of a translation table (an empty one: the
// source texts), for screens that hold their own table.
QString reason_text(const QString& reason, const translations::Table& table);

class SecureAPIClient {
public:
    struct Options {
        // Settings sources; null means the process-wide ones.
        const embedded_config::EmbeddedAPIConfig* embedded = nullptr;
        secure_config::SecureConfig* store = nullptr;
        // Connect and read time-out of each request.
        int timeout_ms = 10000;
        // Blocks between attempts; null sleeps for real.
        std::function<void(int seconds)> wait;
        // Trusted authorities replacing the system's (tests only).
        QString ca_bundle;
    };

    SecureAPIClient();
    explicit SecureAPIClient(Options options);

    // Replaces the sources, time-out and waits (tests of the callers use it
    // on the process-wide client).
    void set_options(Options options);

    // An order ready to post: the request, or the result that refuses the
    // send before any request (missing settings, invalid payload).
    struct PreparedOrder {
        std::optional<http_client::Request> request;
        ApiResult refusal;
    };
    // The endpoint URL and API key a send would use, each possibly missing.
    using Settings = std::pair<std::optional<QString>, std::optional<QString>>;

    // Blocking; never throws. prepare_order() then post_order().
    ApiResult send_order(const json_file::Json& order_data, int max_retries = 3);
    // Reads the settings and checks the payload: run it where the settings
    // may be read (the GUI thread, for the credential store).
    PreparedOrder prepare_order(const json_file::Json& order_data) const;
    // The same with settings read earlier (_get_api_config() on the GUI
    // thread): reads nothing, so it may run on a worker thread.
    PreparedOrder prepare_order(const json_file::Json& order_data, const Settings& settings) const;
    // The attempts and the waits between them. Reads no settings, so it may
    // run on a worker thread; one post at a time per client.
    ApiResult post_order(const PreparedOrder& order, int max_retries = 3);
    ApiResult test_connection();

    // Inner steps.
    Settings _get_api_config() const;
    http_client::Headers _prepare_headers(const QString& api_key) const;
    bool _validate_order_data(const json_file::Json& order_data) const;
    bool _validate_eye_data(const json_file::Json& eye) const;
    void _log_request_safely(const QString& method, const QString& url, const json_file::Json& data) const;
    void _log_response_safely(int status, const QByteArray& body) const;

private:
    http_client::Request make_request(const QString& url, const QString& api_key,
                                      const json_file::Json& payload) const;
    // A copy, so that a worker never reads options being replaced.
    Options options() const;

    mutable std::mutex options_mutex_;
    Options options_;
    http_client::Client http_;
};

// The process-wide client.
SecureAPIClient& instance();

inline ApiResult send_order(const json_file::Json& order_data, int max_retries = 3)
{
    return instance().send_order(order_data, max_retries);
}

}  // namespace secure_api_client
