#pragma once

// A blocking TCP connection with a time limit on every call, for the link's own worker threads
// (never the window thread). POSIX sockets; the connection is closed with the object.

#include <string>
#include <string_view>

namespace devctl::stomp {

class TcpStream {
  public:
    TcpStream() = default;
    ~TcpStream() { close(); }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // False with the reason in `error` when no connection came up within `timeoutMs`.
    bool connect(const std::string& host, int port, int timeoutMs, std::string& error);
    // The whole of `bytes`, or false with the reason when the peer is gone or stops reading.
    bool writeAll(std::string_view bytes, int timeoutMs, std::string& error);
    // Appends what arrives within `timeoutMs` to `into`: the byte count, 0 when nothing came,
    // -1 with the reason when the peer closed the connection or it failed.
    int readSome(std::string& into, int timeoutMs, std::string& error);
    void close();
    bool open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace devctl::stomp
