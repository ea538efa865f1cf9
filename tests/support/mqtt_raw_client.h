#pragma once

#include "messaging/mqtt/codec.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace devctl::test {

// A raw TCP connection to an MQTT broker on loopback, written and read byte by byte; every read
// waits 5 s at most.
class RawClient {
  public:
    explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void write(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Sends what the peer takes; false when it closed before taking all of it.
    bool offer(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Bytes until `n` arrived, the peer closed or 5 s passed.
    std::string read(std::size_t n) {
        std::string got;
        char buffer[4096];
        while (got.size() < n) {
            const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
            if (r <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(r));
        }
        return got;
    }
    // Packets until `n` arrived, the peer closed or a read waited 5 s in vain.
    std::vector<mqtt::Packet> packets(std::size_t n) {
        std::vector<mqtt::Packet> got;
        char buffer[4096];
        while (got.size() < n) {
            if (auto p = reader_.next()) {
                got.push_back(std::move(*p));
                continue;
            }
            const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
            if (r <= 0) {
                break;
            }
            reader_.feed(std::string_view(buffer, static_cast<std::size_t>(r)));
        }
        return got;
    }
    // True when the broker closed the connection within 5 s: an end of the stream, or a reset
    // when it closed with bytes of ours unread.
    bool closedByPeer() {
        char c;
        const ssize_t r = ::recv(fd_, &c, 1, 0);
        return r == 0 || (r < 0 && errno == ECONNRESET);
    }
    // Goes away without a DISCONNECT: with a reset (RST) or a plain close (FIN).
    void vanish(bool reset) {
        if (reset) {
            const linger l{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    bool connected_ = false;
    mqtt::PacketReader reader_{1 << 20};
};

// A CONNECT with the broker's default login.
inline std::string connectPacket(const std::string& id, bool withLogin = true) {
    mqtt::Connect c;
    c.clientId = id;
    if (withLogin) {
        c.user = "admin";
        c.password = "qzeb5871";
    }
    return mqtt::encode(c);
}

} // namespace devctl::test
