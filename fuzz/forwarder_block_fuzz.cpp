// Input: blocks, each one byte of header and up to 96 bytes (a length byte first). The header
// says where the block comes from (a machine connection or the forwarding server on a slot's
// link) and what the link's state is, so that reconnects, held blocks and connects interleave
// with the relay's block reader.

#include "core/clock.h"
#include "core/logger.h"
#include "messaging/forwarder/relay.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace devctl::forwarder;

struct Server : ServerPort {
    void close() override {}
    bool listen(int, std::string&) override { return true; }
    int connectionCount() const override { return connections; }
    std::uint32_t handleAt(int p) const override { return static_cast<std::uint32_t>(p); }
    void writeTo(int position, std::string_view) override {
        if (position < 0 || position >= connections) {
            std::abort();
        }
    }
    int connections = 4;
};

struct Link : ClientPort {
    State state() const override { return current; }
    void connectTo(const std::string&, int) override { current = State::Connecting; }
    void close() override { current = State::Closed; }
    void write(std::string_view) override {
        if (current != State::Connected) {
            std::abort(); // nothing is written into a socket that is not connected
        }
    }
    State current = State::Connected;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static devctl::VirtualClock clock;
    static devctl::Logger log("/nonexistent/devctl-fuzz", clock);
    Server server;
    Link links[kSlots];
    Relay relay(log, clock);
    relay.attach(server, {&links[0], &links[1], &links[2]});
    relay.start({23460, "127.0.0.1", 23461});
    for (Link& l : links) {
        l.current = ClientPort::State::Connected;
    }
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t header = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] % 97, size - at - 2);
        const std::string_view block(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        const int slot = header % kSlots;
        Link& link = links[slot];
        switch ((header >> 2) & 7U) {
        case 0:
            link.current = ClientPort::State::Connected;
            relay.linkConnected(slot, "127.0.0.1", 23461);
            break;
        case 1:
            link.current = ClientPort::State::Closed;
            relay.linkDisconnected(slot, "127.0.0.1", 23461);
            break;
        case 2:
            relay.fromServer(slot, block);
            break;
        case 3:
            relay.countdownStep();
            server.connections = header >> 5;
            break;
        default:
            relay.fromMachine(header >> 5, block);
            break;
        }
    }
    return 0;
}
