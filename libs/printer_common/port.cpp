#include "port.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The printer class driver's request for the device ID (linux/drivers/usb/class/usblp.c).
#ifndef LPIOC_GET_DEVICE_ID
#define LPIOC_GET_DEVICE_ID(len) _IOC(_IOC_READ, 'P', 1, len)
#endif

namespace devctl::printport {

namespace {

using Steady = std::chrono::steady_clock;

// Milliseconds left until `deadline`, 0 once it has passed.
int msLeft(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is ready for `events` or `deadline` passes; false on time-out or
// error. Signals do not end the wait early.
bool waitFor(int fd, short events, Steady::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, msLeft(deadline));
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

int connectTcp(const std::string& target, int connectMs) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(connectMs);
    const std::size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    const std::string port = target.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    return fd;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

bool isTcp(const std::string& target) {
    return !target.empty() && target[0] != '/' && target[0] != '.' &&
           target.find(':') != std::string::npos;
}

bool Port::open(const std::string& target, bool truncate, int connectMs) {
    close();
    socket_ = isTcp(target);
    // A printer device that has gone (unplugged) must not come back as a plain file that
    // swallows the labels: device files are opened, never created. Every descriptor is
    // non-blocking, so that a write waits only as long as write() allows.
    const int create = target.rfind("/dev/", 0) == 0 ? 0 : O_CREAT;
    fd_ = socket_
              ? connectTcp(target, connectMs)
              : ::open(target.c_str(),
                       O_WRONLY | O_NONBLOCK | create | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND),
                       0644);
    return fd_ >= 0;
}

void Port::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Port::write(std::string_view bytes) {
    std::size_t done = 0;
    auto deadline = Steady::now() + std::chrono::milliseconds(kStallMs);
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = socket_
                              ? send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            deadline = Steady::now() + std::chrono::milliseconds(kStallMs);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline)) {
            continue;
        }
        return false;
    }
    return done == bytes.size();
}

std::string Port::readLine(int waitMs) {
    if (!socket_) {
        return {};
    }
    const auto deadline = Steady::now() + std::chrono::milliseconds(waitMs);
    std::string answer;
    while (answer.find('\n') == std::string::npos && waitFor(fd_, POLLIN, deadline)) {
        char buf[64];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        answer.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t nl = answer.find('\n');
    if (nl == std::string::npos) {
        return {};
    }
    answer.resize(nl > 0 && answer[nl - 1] == '\r' ? nl - 1 : nl);
    return answer;
}

DeviceId parseDeviceId(std::string_view id) {
    DeviceId d;
    while (!id.empty()) {
        const std::size_t semi = id.find(';');
        const std::string_view field = id.substr(0, semi);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos) {
            const std::string key = lower(field.substr(0, colon));
            const std::string_view value = field.substr(colon + 1);
            if (key == "mfg" || key == "manufacturer") {
                d.maker = value;
            } else if (key == "mdl" || key == "model") {
                d.model = value;
            }
        }
        if (semi == std::string_view::npos) {
            break;
        }
        id.remove_prefix(semi + 1);
    }
    return d;
}

std::vector<UsbPrinter> usbPrinters(std::string_view maker, const std::string& dir) {
    std::vector<UsbPrinter> found;
    const std::string want = lower(maker);
    for (int n = 0; n < 16; ++n) {
        const std::string path = dir + "/lp" + std::to_string(n);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buf[1024] = {};
        const bool read = ioctl(fd, LPIOC_GET_DEVICE_ID(sizeof buf), buf) >= 0;
        ::close(fd);
        if (!read) {
            continue;
        }
        // Two bytes of length (big-endian, counting themselves), then the ID.
        const std::size_t len = std::min<std::size_t>(
            (static_cast<unsigned char>(buf[0]) << 8 | static_cast<unsigned char>(buf[1])),
            sizeof buf);
        const DeviceId id = parseDeviceId(std::string_view(buf + 2, len > 2 ? len - 2 : 0));
        if (lower(id.maker).rfind(want, 0) == 0) {
            found.push_back({path, id.model});
        }
    }
    return found;
}

} // namespace devctl::printport
