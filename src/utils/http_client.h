#pragma once
// The one synchronous HTTP layer of the program (orders, chat, settings
// tests, updater). Certificates are always verified, only http and https are
// spoken, and redirects are either refused or kept on the same origin so that
// credentials sent in headers never reach another host.
//
// Failures are sorted into kinds so that callers can tell a time-out from a
// refused connection or a certificate problem. Error texts describe the
// transport only; they never contain header values.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace http_client {

enum class ErrorKind {
    None,
    InvalidUrl,      // malformed URL or a scheme other than http/https
    Dns,             // host name could not be resolved
    Refused,         // nothing listens on the port
    Connection,      // other connection failure: reset, closed without reply, unreachable
    ConnectTimeout,  // TCP connect or TLS handshake took too long
    ReadTimeout,     // connected, but the peer went silent for too long
    Tls,             // certificate refused or TLS negotiation failed
    TooLarge,        // reply body over the request's cap
    Cancelled,       // the progress callback asked to stop
    File,            // download target could not be written
    Other,
};

// Stable English name of a kind ("read timeout"...), for messages and logs.
QString error_kind_name(ErrorKind kind);

enum class Redirects {
    None,        // a 3xx reply is handed back as it is
    SameOrigin,  // followed while scheme, host and port stay the same
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method = "GET";
    QString url;
    Headers headers;  // sent in this order
    QByteArray body;
    int connect_timeout_ms = 10000;  // TCP connect plus TLS handshake
    int read_timeout_ms = 10000;     // longest silence once connected
    Redirects redirects = Redirects::None;
    qint64 max_body_bytes = 8 * 1024 * 1024;
};

struct Response {
    ErrorKind error = ErrorKind::None;
    QString error_text;
    int status = 0;
    Headers headers;  // of the final reply
    QByteArray body;  // empty after a successful download
    QString final_url;

    bool ok() const { return error == ErrorKind::None; }
    bool is_timeout() const { return error == ErrorKind::ConnectTimeout || error == ErrorKind::ReadTimeout; }
    // First header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Download progress: bytes received so far and the announced total (-1 when
// unknown). Returning false stops the download (ErrorKind::Cancelled).
using Progress = std::function<bool(qint64 received, qint64 total)>;

// Keeps one connection cache, so consecutive requests to the same server
// reuse their connection. Calls are serialised; each blocks its thread.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Response send(const Request& request);

    // Streams a 2xx body into file_path, through a temporary file in the same
    // folder that replaces the target only once the whole body arrived. The
    // body is capped by request.max_body_bytes. A non-2xx reply leaves the
    // target untouched and its (capped) body in Response::body.
    Response download(const Request& request, const QString& file_path, const Progress& progress = {});

    // Replaces the system's trusted authorities by this PEM bundle (used by
    // tests to trust their own throw-away authority). Empty restores the system's.
    void set_ca_bundle(const QString& pem_path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

}  // namespace http_client
