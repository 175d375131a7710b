#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 for the network tests: each
// connection takes the next queued reply (or the default one), answers one
// request and closes. With TLS it presents a self-signed certificate made
// at start-up, for proving that verification refuses it (or, with its PEM
// file trusted, that TLS works).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct ScriptedReply {
    int status = 200;
    QByteArray body;
    HeaderList headers;
    int delay_ms = 0;              // wait before the status line
    bool close_without_reply = false;  // read the request, then hang up
    bool stall = false;            // accept, then neither read nor answer (TLS: no handshake)
    bool no_content_length = false;    // body ends when the connection closes
    int stall_after_bytes = -1;    // send that many body bytes, then go silent
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    HeaderList headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

class TestHttpServer {
public:
    enum class Mode { Plain, Tls };
    explicit TestHttpServer(Mode mode = Mode::Plain);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void queue(const ScriptedReply& reply);
    void set_default_reply(const ScriptedReply& reply);
    // Keep connections open and answer further requests on them.
    void set_keep_alive(bool keep) { keep_alive_ = keep; }

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>" (https in TLS mode).
    QString url(const QString& path = "/") const;
    // PEM file of the server's self-signed certificate (TLS mode).
    QString certificate_file() const { return cert_file_; }

    std::vector<RecordedRequest> requests() const;
    int connection_count() const { return connections_.load(); }

private:
    void accept_loop();
    void serve(int fd, ScriptedReply reply);
    ScriptedReply next_reply();
    bool sleep_unless_stopped(int ms) const;

    Mode mode_;
    int listen_fd_ = -1;
    int port_ = 0;
    QString cert_file_;
    void* ssl_ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> keep_alive_{false};
    mutable std::mutex mutex_;
    std::deque<ScriptedReply> queue_;
    ScriptedReply default_reply_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port with nothing listening on it.
int unused_port();

}  // namespace test_support
