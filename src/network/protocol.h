#pragma once
// The LAN message format: one JSON object per frame, a 4-byte big-endian
// length followed by the body as ASCII-only JSON (every non-ASCII character
// escaped). Also the request and reply builders, with their key orders and
// texts, shared by the server, the client and the setup wizard's test.

#include "network/socket_layer.h"
#include "utils/json_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace protocol {

using Json = json_file::Json;

constexpr std::uint16_t DEFAULT_PORT = 8888;
// Large enough for a get_data reply carrying the whole history table; a
// frame announcing more is refused and the connection closed.
constexpr std::uint32_t MAX_FRAME_LENGTH = 64u * 1024u * 1024u;
constexpr std::size_t READ_CHUNK = 4096;

// Reply texts and codes.
inline const char* const STATUS_SUCCESS = "success";
inline const char* const STATUS_ERROR = "error";
inline const char* const AUTH_FAILED = "AUTH_FAILED";
inline const char* const NOT_AUTHENTICATED = "NOT_AUTHENTICATED";
inline const char* const SERVER_VERSION = "1.1.0";

// Anything but Message and Timeout ends the connection: the caller closes it.
enum class ReadStatus {
    Message,   // one complete JSON object in *message
    Closed,    // the peer ended the exchange (end of stream before a length, or a zero length)
    Timeout,   // nothing of a new frame arrived within the time-out
    Broken,    // a body that stops short, oversize frame, bad UTF-8 or JSON, not an object
    Error,     // socket failure
};

struct ReadResult {
    ReadStatus status = ReadStatus::Closed;
    Json message;
    QString error;
};

class NetworkMessage {
public:
    // Body bytes: compact JSON, plain ASCII.
    static QByteArray encode_body(const Json& message);
    // Length prefix and body; empty when the body would exceed the maximum.
    static QByteArray pack(const Json& message);
    // Parses a body; nothing on bad UTF-8, bad JSON or a non-object (reason in *error).
    static std::optional<Json> decode_body(const QByteArray& body, QString* error = nullptr);

    // Writes the whole frame; a message over the maximum is not written.
    static socket_layer::Result send(socket_layer::TcpSocket& socket, const Json& message,
                                     int timeout_ms = socket_layer::kNoTimeout);
    // Reads one frame. The time-out bounds the wait for each piece; a time-out
    // before the first byte of the length is Timeout, a later one Broken.
    static ReadResult receive(socket_layer::TcpSocket& socket, int timeout_ms = socket_layer::kNoTimeout,
                              std::uint32_t max_length = MAX_FRAME_LENGTH);
};

// Local time as YYYY-MM-DDTHH:MM:SS.ffffff, the fraction left out when the
// microseconds are zero.
QString format_timestamp(const QDateTime& local_time, int microseconds);
QString current_timestamp();

// Requests, keys in protocol order. A missing token or last_sync is null.
Json connect_request(const QString& client_id, const QString& client_name, const std::optional<QString>& network_token,
                     const QString& timestamp);
Json ping_request(const QString& client_id, const QString& timestamp);
Json get_data_request(const QString& table, const QString& client_id);
Json save_data_request(const QString& table, const Json& data, const QString& client_id);
Json sync_request(const QString& client_id, const std::optional<QString>& last_sync);

// Replies.
Json connect_success_reply();
Json auth_failed_reply();
Json pong_reply();
Json table_data_reply(const QString& table, const Json& rows);
Json unknown_table_reply(const QString& table);
Json save_success_reply(std::int64_t record_id);
Json invalid_data_reply();
Json no_valid_data_reply();
Json unsupported_table_reply(const QString& table);
Json save_failed_reply();
Json sync_response_reply(const Json& rows, const QString& sync_timestamp);
Json not_authenticated_reply();
// `type` is rendered as received: a text as it stands, a missing type as
// "None", anything else as its JSON text.
Json unknown_type_reply(const Json* type);
Json failure_reply(const QString& message);
// A reply that would not fit in one frame.
Json reply_too_large_reply(const QString& table);
// get_data of the table "status": one row with the server's version, its
// database file, how many clients are connected and when one last spoke
// (local time, or null).
Json server_status_reply(const QString& database, int clients_connected, const std::optional<QString>& last_activity);

// Text a peer sent, as it may appear in a log line: at most max_chars
// characters, control characters and backslashes escaped so that it cannot
// forge lines, and "<masqué>" in place of a text holding any 8-character
// piece of secret (the network token).
QString peer_text_for_log(const QString& text, const QString& secret = QString(), int max_chars = 64);

bool is_success(const Json& reply);
// The reply's `message` when it is a text, else nothing.
std::optional<QString> message_of(const Json& reply);

}  // namespace protocol
