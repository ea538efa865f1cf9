// The MQTT broker reading a connection's bytes: the first input byte chooses the broker's
// settings, the rest arrives in chunks on two connections, with keep-alive ticks between them.
// Whatever the bytes, the broker answers only with packets its own reader takes back, and a
// connection it closes is gone from its books.

#include "messaging/mqtt/broker.h"

#include <cstdint>
#include <cstdlib>
#include <set>

using namespace devctl::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    BrokerSettings settings;
    settings.allowAnonymous = (data[0] & 1) != 0;
    settings.detailedLog = (data[0] & 2) != 0;
    settings.localBounce = (data[0] & 4) != 0;
    settings.maxPacket = 4096;
    settings.maxQueued = 16;
    std::set<ConnectionId> open;
    BrokerEvents events;
    events.send = [&](ConnectionId id, std::string_view bytes) {
        if (!open.contains(id)) {
            std::abort(); // a packet for a connection that is closed
        }
        PacketReader back(1 << 20);
        back.feed(bytes);
        if (!back.next() || back.buffered() != 0) {
            std::abort(); // the broker wrote something that is not one packet
        }
    };
    events.close = [&](ConnectionId id) {
        open.erase(id);
    };
    events.dateTime = [] {
        return std::string("2026-12-13 14:00:00");
    };
    Broker broker(settings, events);
    std::int64_t now = 0;
    for (ConnectionId id : {1, 2}) {
        open.insert(id);
        broker.opened(id, "127.0.0.1:1", now);
    }
    // Chunks: a length byte (bit 7 picks the connection), then that many bytes.
    std::size_t pos = 1;
    while (pos < size) {
        const std::uint8_t head = data[pos++];
        const ConnectionId id = (head & 0x80) != 0 ? 2 : 1;
        const std::size_t want = head & 0x7F;
        const std::size_t n = std::min(want, size - pos);
        broker.received(id, std::string_view(reinterpret_cast<const char*>(data + pos), n), now);
        pos += n;
        now += 700;
        broker.tick(now);
    }
    broker.closed(1, now);
    broker.closed(2, now);
    if (broker.connectionCount() != 0) {
        std::abort();
    }
    return 0;
}
