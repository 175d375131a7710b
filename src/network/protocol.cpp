/*
 * Turns JSON objects into length-prefixed frames and back, and builds the requests and replies
 * that travel in them. A builder's object goes through encode_body and pack before send writes it;
 * receive reads the length, then the body, and passes that to decode_body, so a ReadResult holds
 * either a parsed object or the reason there is none. The functions share no state between calls,
 * but a socket must be read from a frame boundary, which is why a partly read frame ends the
 * exchange. Reply builders start from a common success or error shape and add their own keys after
 * it.
 */
#include "network/protocol.h"
#include "utils/helpers.h"

#include <QTextCodec>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace protocol {

namespace {

using helpers::u8;
std::string s(const QString& text) { return text.toStdString(); }

// network_message_text puts the protocol's fixed French texts in other languages, so a wording
// changed in a reply must be checked against it.
Json error_reply(const QString& message)
{
    Json r = Json::object();
    r["status"] = STATUS_ERROR;
    r["message"] = s(message);
    return r;
}

Json success_reply(const QString& message)
{
    Json r = Json::object();
    r["status"] = STATUS_SUCCESS;
    r["message"] = s(message);
    return r;
}

// The converter state makes the codec count malformed bytes, which it would otherwise quietly
// replace. remainingChars catches a sequence cut off at the end: a body ending in a lone 0xC3 has
// no invalid character yet, but one byte left over.
bool valid_utf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    codec->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

}  // namespace

// ----------------------------------------------------------- NetworkMessage

QByteArray NetworkMessage::encode_body(const Json& message)
{
    return QByteArray::fromStdString(json_file::dump(message, -1, true));
}

QByteArray NetworkMessage::pack(const Json& message)
{
    const QByteArray body = encode_body(message);
    // Compared in 64 bits before the size is narrowed for the prefix. An empty array can stand for
    // failure because a real frame has at least its four length bytes.
    if (static_cast<std::uint64_t>(body.size()) > MAX_FRAME_LENGTH) return {};
    const auto n = static_cast<std::uint32_t>(body.size());
    QByteArray frame;
    frame.reserve(4 + body.size());
    // Highest byte first, whatever the machine's own byte order: a body of 300 bytes (0x12C) gets
    // the prefix 00 00 01 2C.
    frame.append(static_cast<char>((n >> 24) & 0xff));
    frame.append(static_cast<char>((n >> 16) & 0xff));
    frame.append(static_cast<char>((n >> 8) & 0xff));
    frame.append(static_cast<char>(n & 0xff));
    frame.append(body);
    return frame;
}

std::optional<Json> NetworkMessage::decode_body(const QByteArray& body, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<Json> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!valid_utf8(body)) return fail(QStringLiteral("message is not valid UTF-8"));
    Json value;
    try {
        value = Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::parse_error& e) {
        // Only the position: the parser's own text quotes the bytes it read,
        // and a connect frame carries the network token.
        return fail(QStringLiteral("message is not valid JSON (byte %1 of %2)").arg(e.byte).arg(body.size()));
    } catch (const std::exception&) {
        // Some input fails with another exception type, such as a number too large for a double
        // (1e999), and must not escape to the caller.
        return fail(QStringLiteral("message is not valid JSON"));
    }
    // Valid JSON such as [1] or 3 stops here, since readers of a message look up its fields by
    // name.
    if (!value.is_object()) return fail(QStringLiteral("message is not a JSON object"));
    return value;
}

socket_layer::Result NetworkMessage::send(socket_layer::TcpSocket& socket, const Json& message, int timeout_ms)
{
    const QByteArray frame = pack(message);
    if (frame.isEmpty()) return {socket_layer::Status::Error, QStringLiteral("message too large")};
    return socket.write_all(frame, timeout_ms);
}

ReadResult NetworkMessage::receive(socket_layer::TcpSocket& socket, int timeout_ms, std::uint32_t max_length)
{
    using socket_layer::Status;
    ReadResult out;
    unsigned char header[4];
    // Tells a quiet connection from a damaged one: with no byte read, the stream still stands at a
    // frame boundary.
    std::size_t got = 0;
    socket_layer::Result r = socket.read_exact(reinterpret_cast<char*>(header), 4, timeout_ms, &got);
    if (!r.ok()) {
        out.error = r.error;
        // After a Timeout the caller may simply call again, as nothing was consumed. If two of the
        // four bytes came before the time-out, the result is Broken: a new call would take the
        // remaining two as the start of another length.
        if (got == 0 && r.status == Status::Closed) out.status = ReadStatus::Closed;
        else if (got == 0 && r.status == Status::Timeout) out.status = ReadStatus::Timeout;
        else if (got > 0) out.status = ReadStatus::Broken, out.error = QStringLiteral("incomplete frame length");
        else out.status = ReadStatus::Error;
        return out;
    }
    // Each byte is widened to unsigned before the shift; a plain byte would become a signed int,
    // and 0x80 or more shifted by 24 would not fit in it.
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (length == 0) {
        out.status = ReadStatus::Closed;
        return out;
    }
    // Checked before the buffer is allocated, so an announced length alone cannot claim the
    // memory. It also keeps the cast to int below in range, provided max_length itself fits in an
    // int.
    if (length > max_length) {
        out.status = ReadStatus::Broken;
        out.error = QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(length).arg(max_length);
        return out;
    }
    QByteArray body(static_cast<int>(length), Qt::Uninitialized);
    // The length is already consumed, so any failure here is Broken, even a time-out or a close
    // before the first body byte.
    r = socket.read_exact(body.data(), length, timeout_ms, &got, READ_CHUNK);
    if (!r.ok()) {
        out.status = ReadStatus::Broken;
        out.error = QStringLiteral("frame stopped after %1 of %2 bytes").arg(got).arg(length);
        return out;
    }
    QString why;
    std::optional<Json> parsed = decode_body(body, &why);
    if (!parsed) {
        out.status = ReadStatus::Broken;
        out.error = why;
        return out;
    }
    out.status = ReadStatus::Message;
    out.message = std::move(*parsed);
    return out;
}

// -------------------------------------------------------------- time stamps

QString format_timestamp(const QDateTime& local_time, int microseconds)
{
    QString text = local_time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Padded to six digits so that the fraction keeps its value: 1500 microseconds give ".001500",
    // not ".1500".
    if (microseconds != 0) text += QStringLiteral(".%1").arg(microseconds, 6, 10, QLatin1Char('0'));
    return text;
}

QString current_timestamp()
{
    // One clock reading supplies both parts. Two readings could fall on either side of a second
    // and pair the old second with the new fraction.
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const int micros = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count());
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs.count(), Qt::LocalTime);
    return format_timestamp(local, micros);
}

// ----------------------------------------------------------------- requests

Json connect_request(const QString& client_id, const QString& client_name, const std::optional<QString>& network_token,
                     const QString& timestamp)
{
    Json r = Json::object();
    r["type"] = "connect";
    r["client_id"] = s(client_id);
    r["client_name"] = s(client_name);
    // Both branches are wrapped in Json because a string and nullptr have no common type; the key
    // is present either way.
    r["network_token"] = network_token ? Json(s(*network_token)) : Json(nullptr);
    r["timestamp"] = s(timestamp);
    return r;
}

Json ping_request(const QString& client_id, const QString& timestamp)
{
    Json r = Json::object();
    r["type"] = "ping";
    r["client_id"] = s(client_id);
    r["timestamp"] = s(timestamp);
    return r;
}

Json get_data_request(const QString& table, const QString& client_id)
{
    Json r = Json::object();
    r["type"] = "get_data";
    r["table"] = s(table);
    r["filters"] = Json::object();
    r["client_id"] = s(client_id);
    return r;
}

Json save_data_request(const QString& table, const Json& data, const QString& client_id)
{
    Json r = Json::object();
    r["type"] = "save_data";
    r["table"] = s(table);
    r["data"] = data;
    r["client_id"] = s(client_id);
    return r;
}

Json sync_request(const QString& client_id, const std::optional<QString>& last_sync)
{
    Json r = Json::object();
    r["type"] = "sync_request";
    r["client_id"] = s(client_id);
    r["last_sync"] = last_sync ? Json(s(*last_sync)) : Json(nullptr);
    return r;
}

// ------------------------------------------------------------------ replies

Json connect_success_reply()
{
    Json r = success_reply(u8("Connexion établie (authentifié)"));
    Json info = Json::object();
    info["version"] = SERVER_VERSION;
    info["requires_auth"] = true;
    r["server_info"] = info;
    return r;
}

Json auth_failed_reply()
{
    Json r = error_reply(u8("Authentification échouée: token réseau invalide ou manquant"));
    r["error_code"] = AUTH_FAILED;
    return r;
}

Json pong_reply() { return success_reply(QStringLiteral("Pong")); }

Json table_data_reply(const QString& table, const Json& rows)
{
    Json r = Json::object();
    r["status"] = STATUS_SUCCESS;
    r["table"] = s(table);
    r["data"] = rows;
    return r;
}

Json unknown_table_reply(const QString& table) { return error_reply(QStringLiteral("Table inconnue: %1").arg(table)); }

Json save_success_reply(std::int64_t record_id)
{
    Json r = success_reply(u8("Données sauvegardées"));
    r["record_id"] = record_id;
    return r;
}

Json invalid_data_reply() { return error_reply(u8("Données invalides")); }
Json no_valid_data_reply() { return error_reply(u8("Aucune donnée valide à sauvegarder")); }

Json unsupported_table_reply(const QString& table)
{
    return error_reply(u8("Table non supportée: %1").arg(table));
}

Json save_failed_reply() { return error_reply(u8("Erreur interne lors de la sauvegarde")); }

Json sync_response_reply(const Json& rows, const QString& sync_timestamp)
{
    Json r = Json::object();
    r["status"] = STATUS_SUCCESS;
    r["type"] = "sync_response";
    r["table"] = "historique";
    r["data"] = rows;
    r["sync_timestamp"] = s(sync_timestamp);
    return r;
}

Json not_authenticated_reply()
{
    Json r = error_reply(u8("Accès refusé: client non authentifié"));
    r["error_code"] = NOT_AUTHENTICATED;
    return r;
}

// The pointer separates a missing type from a JSON null: nullptr shows as "None", a null value as
// "null", and the number 5 as "5".
Json unknown_type_reply(const Json* type)
{
    QString shown;
    if (!type) shown = QStringLiteral("None");
    else if (type->is_string()) shown = QString::fromStdString(type->get<std::string>());
    else shown = QString::fromStdString(json_file::dump(*type, -1, false));
    return error_reply(QStringLiteral("Type de message inconnu: %1").arg(shown));
}

Json failure_reply(const QString& message) { return error_reply(message); }

Json server_status_reply(const QString& database, int clients_connected, const std::optional<QString>& last_activity)
{
    Json row = Json::object();
    row["server_version"] = SERVER_VERSION;
    row["database"] = s(database);
    row["clients_connected"] = clients_connected;
    row["last_activity"] = last_activity ? Json(s(*last_activity)) : Json(nullptr);
    // The single row is wrapped in an array so that "status" has the same shape as a table with
    // many rows.
    return table_data_reply(QStringLiteral("status"), Json::array({row}));
}

Json reply_too_large_reply(const QString& table)
{
    return error_reply(u8("Réponse trop volumineuse: la table %1 dépasse la taille maximale d'un message (%2 Mo)")
                           .arg(table)
                           .arg(MAX_FRAME_LENGTH / (1024 * 1024)));
}

QString peer_text_for_log(const QString& text, const QString& secret, int max_chars)
{
    // Cutting comes first, so the mask and the escapes only deal with what would be shown. A
    // negative limit counts as zero.
    const QStringView kept = QStringView(text).left(std::max(max_chars, 0));
    // Any 8-character piece of the secret in what would be shown masks it all.
    constexpr int kPiece = 8;
    // The window moves one character at a time: a secret of 10 characters gives three pieces,
    // starting at 0, 1 and 2. The default empty secret gives none.
    for (int i = 0; i + kPiece <= secret.size(); ++i)
        if (kept.contains(QStringView(secret).mid(i, kPiece))) return QStringLiteral("<masqué>");
    QString out;
    out.reserve(kept.size() + 8);
    for (const QChar c : kept) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > kept.size()) out += QStringLiteral("…");
    return out;
}

bool is_success(const Json& reply)
{
    // Looked up with find because indexing a const object with a missing key is undefined. A
    // status that is missing or not a text counts as no success.
    const auto it = reply.find("status");
    return it != reply.end() && it->is_string() && it->get<std::string>() == STATUS_SUCCESS;
}

std::optional<QString> message_of(const Json& reply)
{
    const auto it = reply.find("message");
    // An empty text is still returned as a message; only a missing or non-text one gives nothing.
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace protocol
