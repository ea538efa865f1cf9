// devctl's MQTT client reading what a broker sends: CONNACK first, then anything. The client
// answers only with packets its own reader takes back and never sends after it gave up.

#include "messaging/mqtt/client.h"

#include <cstdint>
#include <cstdlib>

using namespace devctl::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool closed = false;
    ClientEvents events;
    events.send = [&](std::string_view bytes) {
        if (closed) {
            std::abort();
        }
        PacketReader back(1 << 20);
        back.feed(bytes);
        if (!back.next() || back.buffered() != 0) {
            std::abort();
        }
    };
    events.close = [&] {
        closed = true;
    };
    Client client(events);
    client.settings().clientId = "SVR_00000001";
    client.settings().maxPacket = 4096;
    client.settings().will = Will{"GROUP/DVES", "mqtt_ctrl_offline", 2, false};
    client.connected(0);
    std::int64_t now = 0;
    std::size_t pos = 0;
    while (pos < size && !closed) {
        const std::size_t want = data[pos++] & 0x3F;
        const std::size_t n = std::min(want, size - pos);
        client.received(std::string_view(reinterpret_cast<const char*>(data + pos), n), now);
        pos += n;
        if (client.online() && !closed) {
            client.subscribe({"SVR/DATA/#"}, 2);
            client.publish("DVES/00000001", "x", 2, false);
        }
        now += 4000;
        client.tick(now);
    }
    return 0;
}
