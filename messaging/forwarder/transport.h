#pragma once

// The sockets of the forwarder and the network device servers as the Qt-free logic sees them.
// The program runs them on QTcpServer and QTcpSocket (qt/), the tests on fakes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace devctl::forwarder {

// A listening server with its list of accepted connections, in the order they were accepted; a
// connection that closes leaves the list and the ones after it move up.
class ServerPort {
  public:
    virtual ~ServerPort() = default;
    // Stops listening (when it listened) and closes every connection.
    virtual void close() = 0;
    // False with the reason in `error` when the port cannot be listened on.
    virtual bool listen(int port, std::string& error) = 0;
    virtual int connectionCount() const = 0;
    // The socket handle of the connection at `position`.
    virtual std::uint32_t handleAt(int position) const = 0;
    virtual void writeTo(int position, std::string_view bytes) = 0;
};

// An outgoing connection.
class ClientPort {
  public:
    enum class State { Closed, Connecting, Connected };
    virtual ~ClientPort() = default;
    virtual State state() const = 0;
    // Starts connecting; the outcome arrives as an event. `host` is an address or a host name.
    virtual void connectTo(const std::string& host, int port) = 0;
    virtual void close() = 0;
    // Bytes for a connected socket.
    virtual void write(std::string_view bytes) = 0;
};

// What a server's socket layer reports, on the window's thread.
struct ServerEvents {
    // Listening began: the local host name, address and port.
    std::function<void(const std::string& host, const std::string& address, int port)> listening;
    std::function<void(const std::string& address, int port)> accepted;
    std::function<void(const std::string& address, int port)> disconnected;
    std::function<void(const std::string& address, int code)> error;
    // Bytes from the connection at a position; a server without it does not read.
    std::function<void(int position, std::string_view bytes)> received;
};

// What an outgoing connection's socket layer reports, on the window's thread.
struct ClientEvents {
    std::function<void(const std::string& address, int port)> connected;
    std::function<void(const std::string& address, int port)> disconnected;
    std::function<void(const std::string& address, int code)> error;
    std::function<void(std::string_view bytes)> received;
};

} // namespace devctl::forwarder
