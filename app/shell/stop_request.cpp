#include "stop_request.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace devctl {

namespace {

int gWriteFd = -1;

void onSigterm(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here. A failed write finds the pipe full: it already holds
    // a request.
    const ssize_t written = ::write(gWriteFd, &byte, 1);
    static_cast<void>(written);
    errno = saved;
}

} // namespace

StopRequest::StopRequest() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // SIGTERM keeps its default: the program ends without its shutdown
    }
    readFd_ = fds[0];
    gWriteFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

StopRequest::~StopRequest() {
    if (readFd_ < 0) {
        return;
    }
    std::signal(SIGTERM, SIG_DFL);
    ::close(readFd_);
    ::close(gWriteFd);
    gWriteFd = -1;
}

void StopRequest::watch(QObject& context, std::function<void()> onStop) {
    if (readFd_ < 0) {
        return;
    }
    onStop_ = std::move(onStop);
    auto* notifier = new QSocketNotifier(readFd_, QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { arrived(); });
}

void StopRequest::arrived() {
    // Several signals before the event loop came round make one request.
    char bytes[16];
    while (::read(readFd_, bytes, sizeof bytes) > 0) {
        continue;
    }
    if (onStop_) {
        onStop_();
    }
}

} // namespace devctl
