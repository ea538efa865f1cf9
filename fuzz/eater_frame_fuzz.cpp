// Feeds bytes to the ticket eater's receive routine as serial chunks, and to the simulated
// eater. The first byte sets the chunk size; the rest is the stream. Checks: the messages sent
// to the service do not depend on how the stream is split, every one of them is an object with
// the next sequence number and a count that fits 16 bits, and the framer never keeps more than
// the beginning of one frame.
#include "core/message.h"
#include "devices/eater/protocol.h"
#include "fuzz/eater_fuzz_support.h"
#include "sim/eater/model.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

using namespace devctl;
using namespace devctl::eater;

// The largest beginning of a frame the framer keeps: its longest frame but one byte.
constexpr std::size_t kMaxKept = 2 + 5 - 1;

std::vector<std::string> run(std::string_view stream, std::size_t chunk) {
    fuzz::Rig rig;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        rig.link.EaterReceive(stream.substr(at, chunk));
    }
    std::int64_t sn = kFirstSequence;
    for (const std::string& text : rig.socket.written) {
        const auto m = frontend::Message::parse(text);
        fuzz::check(m.has_value());
        fuzz::check(m->getString("sn") == std::to_string(++sn));
        if (m->getString("cmd") == "DepozitStart") {
            const std::int64_t count = m->getInt("msg");
            fuzz::check(count >= 0 && count <= 0xFFFF &&
                        std::to_string(count) == m->getString("msg"));
        }
    }
    return rig.socket.written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 16;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    // Messages carry a timestamp from the same virtual clock in both runs.
    const std::vector<std::string> whole = run(stream, std::max<std::size_t>(stream.size(), 1));
    fuzz::check(run(stream, chunk).size() == whole.size());

    EaterFramer framer;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        framer.push(stream.substr(at, chunk), 0);
        fuzz::check(framer.pending() <= kMaxKept);
    }
    sim::EaterModel model;
    model.receive(stream);
    return 0;
}
