#pragma once

// devctl's STOMP 1.2 client: the calls the cloud link makes, each blocking for at most its time
// limit, so it runs on the link's worker threads. Every SEND asks for a receipt and counts as
// sent only when the broker has confirmed it: a connection that dies under a send never turns a
// lost message into a success.

#include "messaging/stomp/frame.h"
#include "messaging/stomp/socket.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace devctl::stomp {

struct ClientLimits {
    int connectMs = 5000;    // the TCP connection and the broker's CONNECTED
    int receiptMs = 5000;    // a broker's RECEIPT for a SEND or the DISCONNECT
    int heartbeatMs = 10000; // offered both ways; the broker may ask for less often
    std::size_t maxFrameBytes = 1 << 20;
};

class StompClient {
  public:
    explicit StompClient(ClientLimits limits = {})
        : limits_(limits), reader_(limits.maxFrameBytes) {}

    void setLogin(std::string login) { login_ = std::move(login); }
    void setPasscode(std::string passcode) { passcode_ = std::move(passcode); }
    // False with the reason in lastError(); the passcode never appears in it.
    bool connect(const std::string& host, int port);
    bool connected() const { return connected_; }
    // DISCONNECT, and the broker's receipt awaited within the limit, then the socket closes.
    void disconnect();
    bool subscribe(const std::string& destination);
    bool unsubscribe(const std::string& destination);
    // The next MESSAGE within `waitMs`, or nullopt (lastError() tells a failure from a quiet
    // line, and connected() turns false on a failure).
    std::optional<Frame> receive(int waitMs);
    // True once the broker's RECEIPT for it arrived. `persistent` asks the broker to keep the
    // message on disk until it is consumed.
    bool send(const std::string& destination, const std::string& body, bool persistent);
    const std::string& lastError() const { return error_; }

  private:
    using Steady = std::chrono::steady_clock;
    bool write(const Frame& frame);
    // Reads for at most `waitMs` and sorts what came; false once the connection is broken.
    bool pump(int waitMs);
    bool take(Frame frame);
    void keepAlive();
    bool awaitReceipt(const std::string& id, const std::string& what);
    void broken(std::string reason);
    int msSince(Steady::time_point t) const;

    ClientLimits limits_;
    TcpStream stream_;
    FrameReader reader_;
    std::string login_;
    std::string passcode_;
    std::string endpoint_;
    std::string error_;
    bool connected_ = false;
    bool sawConnected_ = false;
    int sendEveryMs_ = 0;   // our heart-beat interval, 0: none
    int expectEveryMs_ = 0; // the broker's, 0: none
    Steady::time_point lastWrite_;
    Steady::time_point lastRead_;
    std::uint64_t nextId_ = 1;
    std::map<std::string, std::string> subscriptions_; // destination -> id
    std::set<std::string> receipts_;
    std::deque<Frame> messages_;
};

} // namespace devctl::stomp
