/*
 * Resolves a host and port, tries each address in turn with a non-blocking socket until one
 * connects within the time limit, then sends and receives through poll so that each call waits at
 * most its timeout. One descriptor, fd_, is shared by every method. A failed write or read, a
 * write that times out, or a peer that closes the connection closes fd_. After that, writeAll and
 * readSome report "not connected" until connect succeeds again.
 */
#include "socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devctl::stomp {

namespace {

std::string reason(int code) {
    return std::strerror(code);
}

// Waits for `events` on `fd`: 1 ready, 0 timed out, -1 failed (errno set).
int waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    // An interrupted poll is retried with the whole timeoutMs again, not with the time that is
    // left.
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

} // namespace

bool TcpStream::connect(const std::string& host, int port, int timeoutMs, std::string& error) {
    // Closing first releases any earlier descriptor and makes fd_ negative, which the address loop
    // below needs in order to start.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "host " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    // This message stands only when the address list is empty. Otherwise each failing address
    // overwrites it, so the last failure's reason is returned.
    error = "no address for " + host;
    // The loop stops at the first address that connects, because fd_ becomes non-negative. Each
    // address gets its own full timeoutMs.
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = reason(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect normally returns EINPROGRESS. Writability marks the end of the
        // attempt, and SO_ERROR tells whether it succeeded. A poll timeout or a poll failure is
        // reported as ETIMEDOUT.
        if (rc != 0 && errno == EINPROGRESS) {
            rc = waitFor(fd, POLLOUT, timeoutMs) == 1 ? 0 : -1;
            int soError = rc == 0 ? 0 : ETIMEDOUT;
            socklen_t len = sizeof soError;
            if (rc == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
                soError = errno;
            }
            rc = soError == 0 ? 0 : -1;
            // errno carries the outcome to the shared error message below.
            errno = soError;
        }
        if (rc != 0) {
            error = "connect " + host + ":" + service + ": " + reason(errno);
            ::close(fd);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    return fd_ >= 0;
}

bool TcpStream::writeAll(std::string_view bytes, int timeoutMs, std::string& error) {
    while (!bytes.empty()) {
        if (fd_ < 0) {
            error = "not connected";
            return false;
        }
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // A partial send drops the sent prefix and loops for the rest: with 10 bytes and a
            // return of 4, 6 remain.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The timeout limits each wait for buffer space, not the call as a whole.
            if (waitFor(fd_, POLLOUT, timeoutMs) == 1) {
                continue;
            }
            error = "write timed out: the peer does not read";
        } else {
            error = "write: " + reason(errno);
        }
        close();
        return false;
    }
    return true;
}

int TcpStream::readSome(std::string& into, int timeoutMs, std::string& error) {
    if (fd_ < 0) {
        error = "not connected";
        return -1;
    }
    const int ready = waitFor(fd_, POLLIN, timeoutMs);
    // The time ran out with nothing to read; the connection stays open.
    if (ready == 0) {
        return 0;
    }
    // Each call reads at most 16384 bytes; anything more is left for the next call.
    char buf[16384];
    // A poll failure skips recv and takes the failure path with poll's errno.
    const ssize_t n = ready < 0 ? -1 : ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    // recv returning 0 means the peer shut its side down.
    error = n == 0 ? "connection closed by the peer" : "read: " + reason(errno);
    close();
    return -1;
}

void TcpStream::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace devctl::stomp
