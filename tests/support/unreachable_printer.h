#pragma once

// A network printer on loopback that never takes a connection, as a printer that is switched
// off or gone from the network looks to devctl: a listener whose accept queue is full. The
// kernel then drops every further SYN, so a connect to it neither completes nor fails; it only
// runs into the caller's time limit. Tests point every network printer they do not talk to at
// one of these, so nothing leaves loopback.

#include "support/loopback_listener.h"

#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace devctl::test {

class UnreachablePrinter {
  public:
    UnreachablePrinter() : listener_(listenOnLoopback(0)) {
        if (listener_.fd < 0) {
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(listener_.port));
        // Connections that complete fill the queue (a backlog of 0 holds one); the first that
        // does not complete shows that it is full.
        for (int i = 0; i < 8; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(c);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) {
                full_ = true;
                break;
            }
        }
    }
    ~UnreachablePrinter() {
        for (const int fd : fillers_) {
            close(fd);
        }
        close(listener_.fd);
    }
    UnreachablePrinter(const UnreachablePrinter&) = delete;
    UnreachablePrinter& operator=(const UnreachablePrinter&) = delete;

    // "127.0.0.1:<port>", a printer output of devctl.ini.
    std::string address() const { return listener_.address(); }
    // A connect to it cannot complete.
    bool full() const { return full_; }
    // The devctl.ini sections that send the label printer here.
    std::string iniSections() const { return "[LabelPrinter]\nOutput=" + address() + "\n"; }

  private:
    LoopbackListener listener_;
    bool full_ = false;
    std::vector<int> fillers_;
};

} // namespace devctl::test
