#pragma once

// A TCP listener on 127.0.0.1 at a port the system picks: the stand-in peer of a network printer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace devctl::test {

struct LoopbackListener {
    int fd = -1; // -1 when it could not be made
    int port = 0;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// A listener whose accept queue holds `backlog` connections (a backlog of 0 holds one).
inline LoopbackListener listenOnLoopback(int backlog) {
    LoopbackListener l;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return l;
    }
    l.fd = fd;
    l.port = ntohs(a.sin_port);
    return l;
}

} // namespace devctl::test
