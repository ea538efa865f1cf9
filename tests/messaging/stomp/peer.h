#pragma once

// A scripted STOMP peer on loopback for the faults a real broker does not make on request: it
// accepts devctl's client, answers CONNECT (without heart-beats), and then does what the test
// asks: confirm SENDs with a RECEIPT or leave them unanswered, or send raw bytes of its own.

#include "messaging/stomp/frame.h"
#include "support/loopback_listener.h"

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace devctl::stomp::test {

class ScriptedPeer {
  public:
    ScriptedPeer() : listener_(devctl::test::listenOnLoopback(4)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        done_ = true;
        thread_.join();
        ::close(listener_.fd);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return listener_.port; }
    std::atomic<bool> answerSends = true;
    // The CONNECTED frame's heart-beat header: how often the peer promises to send, how often
    // it wants to hear from the client. The peer itself never sends one.
    std::string heartBeat = "0,0";
    std::atomic<std::size_t> heartbeatsSeen = 0;
    // Sent once right after each CONNECTED.
    std::string afterConnect;
    std::atomic<int> connections = 0;
    std::atomic<int> sends = 0;

  private:
    void run() {
        while (!done_) {
            pollfd p{listener_.fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_.fd, nullptr, nullptr);
            if (fd >= 0) {
                ++connections;
                serve(fd);
                ::close(fd);
            }
        }
    }
    void serve(int fd) {
        FrameReader reader(1 << 20);
        while (!done_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            while (auto f = reader.next()) {
                if (!answer(fd, *f)) {
                    return;
                }
            }
            heartbeatsSeen = reader.heartbeats();
        }
    }
    bool answer(int fd, const Frame& f) {
        std::string reply;
        if (f.command == "CONNECT" || f.command == "STOMP") {
            Frame ok{"CONNECTED", {}, {}};
            reply =
                encodeFrame(ok.with("version", "1.2").with("heart-beat", heartBeat)) + afterConnect;
        } else if (const std::string* receipt = f.header("receipt")) {
            if (f.command == "SEND") {
                ++sends;
            }
            if (f.command != "SEND" || answerSends) {
                Frame r{"RECEIPT", {}, {}};
                reply = encodeFrame(r.with("receipt-id", *receipt));
            }
        }
        if (!reply.empty() && ::write(fd, reply.data(), reply.size()) < 0) {
            return false;
        }
        return f.command != "DISCONNECT";
    }

    devctl::test::LoopbackListener listener_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

} // namespace devctl::stomp::test
