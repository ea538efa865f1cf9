#include "hostinfo.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devctl {

std::string localIpAddress() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
        return {};
    }
    std::string last;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char buf[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) != nullptr) {
            last = buf;
        }
    }
    freeaddrinfo(list);
    return last;
}

namespace {

// The running executable's path; empty where /proc does not tell.
std::filesystem::path executablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

} // namespace

std::string executableDir() {
    const auto exe = executablePath();
    if (exe.empty()) {
        std::error_code ec;
        return std::filesystem::current_path(ec).string();
    }
    return exe.parent_path().string();
}

std::string executableName() {
    const auto exe = executablePath();
    return exe.empty() ? std::string("devctl") : exe.filename().string();
}

} // namespace devctl
