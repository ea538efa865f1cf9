#include "vpcd_link.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devctl::sim {

namespace {

// Reads exactly n bytes, checking the stop flag between waits; false when the link ends.
bool readAll(int fd, std::uint8_t* buffer, std::size_t n, const std::atomic<bool>& stop) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (stop) {
            return false;
        }
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        // Without a quick ACK each reply waits for the delayed ACK of the previous message
        // (about 40 ms per command).
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t r = recv(fd, buffer + got, n - got, 0);
        if (r <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool sendMessage(int fd, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(bytes.size() >> 8),
                                    static_cast<std::uint8_t>(bytes.size() & 0xFF)};
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

} // namespace

VpcdLink::VpcdLink(const MifareCard& card, int port)
    : port_(port), card_(card), thread_([this] { run(); }) {}

VpcdLink::~VpcdLink() {
    stop_ = true;
    thread_.join();
}

MifareCard VpcdLink::card() const {
    std::lock_guard lock(mutex_);
    return card_;
}

void VpcdLink::run() {
    while (!stop_) {
        if (!connectOnce()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        serve();
        close(fd_);
        fd_ = -1;
    }
}

bool VpcdLink::connectOnce() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void VpcdLink::serve() {
    for (;;) {
        std::uint8_t head[2];
        if (!readAll(fd_, head, 2, stop_)) {
            return;
        }
        std::vector<std::uint8_t> message(std::size_t{head[0]} << 8 | head[1]);
        if (!readAll(fd_, message.data(), message.size(), stop_)) {
            return;
        }
        std::lock_guard lock(mutex_);
        if (message.size() == 1) {
            if (message[0] == 0x04 && !sendMessage(fd_, MifareCard::atr())) {
                return;
            }
            if (message[0] == 0x00 || message[0] == 0x02) {
                card_.powerOff();
            }
            continue;
        }
        if (silent_) {
            continue;
        }
        if (!sendMessage(fd_, card_.answer(message))) {
            return;
        }
        ++answered_;
    }
}

} // namespace devctl::sim
