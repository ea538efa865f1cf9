#include "socket_transport.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace devctl::duo {

namespace {

class SocketTransport final : public Transport {
  public:
    explicit SocketTransport(int fd) : fd_(fd) {}
    ~SocketTransport() override { close(fd_); }
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    bool write(const Part& part) override {
        return send(fd_, part.data(), part.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(part.size());
    }

    Read read(Part& part, int timeoutMs) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready == 0) {
            return Read::Timeout;
        }
        part.fill(0);
        return ready > 0 && recv(fd_, part.data(), part.size(), 0) > 0 ? Read::Ok : Read::Failed;
    }

  private:
    int fd_;
};

} // namespace

std::vector<Device> socketReader(const std::string& path) {
    return {{"sim:" + path, [path]() -> std::unique_ptr<Transport> {
                 const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                 if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                       sizeof address) != 0) {
                     if (fd >= 0) {
                         close(fd);
                     }
                     return nullptr;
                 }
                 return std::make_unique<SocketTransport>(fd);
             }}};
}

} // namespace devctl::duo
