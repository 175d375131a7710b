#pragma once
// A scripted LAN server for client tests: answers the protocol's requests on
// loopback with the protocol's own replies, checks the token, serves fixed
// table rows, and can misbehave on demand.

#include "loopback_responder.h"
#include "network/protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace test_support {

class ScriptedLanServer {
public:
    using Json = protocol::Json;

    // Port 0 picks a free one; a given port lets a test restart "the same" server.
    explicit ScriptedLanServer(QString token = QStringLiteral("s3cret-token"), std::uint16_t port = 0)
        : token_(std::move(token)),
          responder_([this](LoopbackResponder& self, socket_layer::TcpSocket& s) { serve(self, s); },
                     QStringLiteral("127.0.0.1"), port)
    {
    }
    bool started() const { return responder_.started(); }

    std::uint16_t port() const { return responder_.port(); }
    std::vector<Json> received() { return responder_.received(); }
    int count(const std::string& type)
    {
        int n = 0;
        for (const Json& m : received())
            if (m.value("type", std::string()) == type) ++n;
        return n;
    }
    int connections() const { return connections_.load(); }

    void set_table(const std::string& table, const Json& rows)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tables_[table] = rows;
    }
    // The next request of this type gets these raw bytes instead of a reply.
    // With then_close the server hangs up right after writing them.
    void set_raw_answer(const std::string& type, const QByteArray& bytes, bool then_close = false)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_[type] = bytes;
        if (then_close) close_after_raw_ = type;
    }
    // The next request of this type makes the server close the connection.
    void close_on(const std::string& type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_on_ = type;
    }
    // Ends the current connection from the server side.
    void drop_connection() { drop_.store(true); }
    void stop() { responder_.stop(); }

private:
    void serve(LoopbackResponder& self, socket_layer::TcpSocket& s)
    {
        ++connections_;
        drop_.store(false);
        bool authenticated = false;
        while (!drop_.load()) {
            const protocol::ReadResult in = protocol::NetworkMessage::receive(s, 100);
            if (in.status == protocol::ReadStatus::Timeout) continue;
            if (in.status != protocol::ReadStatus::Message) return;
            self.record(in.message);
            const std::string type = in.message.value("type", std::string());
            QByteArray raw;
            bool close_after = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (close_on_ == type) {
                    close_on_.clear();
                    return;
                }
                auto it = raw_.find(type);
                if (it != raw_.end()) {
                    raw = it->second;
                    raw_.erase(it);
                    close_after = close_after_raw_ == type;
                    if (close_after) close_after_raw_.clear();
                }
            }
            if (!raw.isNull()) {
                s.write_all(raw, 2000);
                if (close_after) return;
                continue;
            }
            protocol::NetworkMessage::send(s, reply_to(in.message, type, authenticated), 2000);
        }
    }

    Json reply_to(const Json& m, const std::string& type, bool& authenticated)
    {
        if (type == "connect") {
            const bool ok = m.contains("network_token") && m["network_token"].is_string() &&
                            !token_.isEmpty() && m["network_token"].get<std::string>() == token_.toStdString();
            authenticated = ok;
            return ok ? protocol::connect_success_reply() : protocol::auth_failed_reply();
        }
        if (type == "ping") return protocol::pong_reply();
        if (!authenticated) return protocol::not_authenticated_reply();
        const QString table = QString::fromStdString(m.value("table", std::string()));
        if (type == "get_data") {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = tables_.find(table.toStdString());
            if (it == tables_.end()) return protocol::unknown_table_reply(table);
            return protocol::table_data_reply(table, it->second);
        }
        if (type == "save_data") return protocol::save_success_reply(++saved_);
        if (type == "sync_request") return protocol::sync_response_reply(Json::array(), protocol::current_timestamp());
        const Json* t = m.contains("type") ? &m["type"] : nullptr;
        return protocol::unknown_type_reply(t);
    }

    QString token_;
    std::mutex mutex_;
    std::map<std::string, Json> tables_;
    std::map<std::string, QByteArray> raw_;
    std::string close_on_;
    std::string close_after_raw_;
    std::atomic<bool> drop_{false};
    std::atomic<int> connections_{0};
    std::int64_t saved_ = 0;
    LoopbackResponder responder_;   // last: its thread starts once the rest is ready
};

// Runs the event loop until the condition holds or the time runs out.
template <typename Condition>
bool wait_until(Condition condition, int timeout_ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace test_support
