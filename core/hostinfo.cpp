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

std::string executableDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec).string();
    }
    return exe.parent_path().string();
}

std::string executableName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("devctl") : exe.filename().string();
}

} // namespace devctl
