/*
 * Listens in the constructor and serves connections one after another on a single thread: the next
 * is accepted only when the behaviour has returned. Messages pass to the test through record() and
 * received(); mutex_ guards them and the socket list.
 */
#pragma once
// A LAN peer on 127.0.0.1 for tests: accepts connections on a free port and
// runs a scripted behaviour on each, in its own thread.

#include "network/protocol.h"
#include "network/socket_layer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class LoopbackResponder {
public:
    using Behaviour = std::function<void(LoopbackResponder&, socket_layer::TcpSocket&)>;

    explicit LoopbackResponder(Behaviour behaviour, const QString& host = QStringLiteral("127.0.0.1"),
                               std::uint16_t port = 0)
        : behaviour_(std::move(behaviour))
    {
        started_ = listener_.listen(host, port).ok();
        // Started in the body because serve() uses members declared after thread_, which must
        // exist by then.
        if (started_) thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackResponder() { stop(); }

    bool started() const { return started_; }
    std::uint16_t port() const { return listener_.local_port(); }

    // The order matters: the listener and sockets are ended first so that a blocked accept or read
    // can return, and the listener is closed once the thread is joined. A behaviour must not call
    // this, as it would join its own thread. A second call finds nothing to join.
    void stop()
    {
        listener_.shutdown();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& s : sockets_) s->abort();
        }
        if (thread_.joinable()) thread_.join();
        listener_.close();
    }

    // Messages received by the behaviours that record them.
    std::vector<protocol::Json> received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void record(const protocol::Json& message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(message);
    }

    // Reads one request, records it and answers with `reply`.
    static Behaviour answer_with(protocol::Json reply)
    {
        return [reply](LoopbackResponder& self, socket_layer::TcpSocket& s) {
            const auto in = protocol::NetworkMessage::receive(s, 5000);
            if (in.status == protocol::ReadStatus::Message) self.record(in.message);
            // Sent even when no message was read.
            protocol::NetworkMessage::send(s, reply, 5000);
        };
    }

private:
    void serve()
    {
        for (;;) {
            std::unique_ptr<socket_layer::TcpSocket> socket;
            if (!listener_.accept(&socket, socket_layer::kNoTimeout).ok()) return;
            // The list takes ownership so that stop() can reach the socket; the pointer stays
            // valid as the vector grows.
            socket_layer::TcpSocket* raw = socket.get();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sockets_.push_back(std::move(socket));
            }
            // Runs without the lock, which record() and stop() need meanwhile.
            behaviour_(*this, *raw);
            raw->shutdown();
        }
    }

    Behaviour behaviour_;
    socket_layer::TcpListener listener_;
    bool started_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<socket_layer::TcpSocket>> sockets_;
    std::vector<protocol::Json> received_;
};

}  // namespace test_support
