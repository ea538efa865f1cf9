// Feeds bytes to the deposit link as socket reads of the service. The first byte sets the read
// size; the rest is the stream. Checks: the answers and the eater frames do not depend on how
// the stream is split, the messages the controller originates are numbered without gaps, and
// the kept tail never exceeds the framer's limit.
#include "core/message.h"
#include "frontend/receive_buffer.h"
#include "fuzz/eater_fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

using namespace devctl;
using namespace devctl::eater;

struct Outcome {
    std::size_t answers = 0;
    std::size_t eaterBytes = 0;
};

Outcome run(std::string_view stream, std::size_t readSize) {
    fuzz::Rig rig;
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
        rig.link.onData(stream.substr(at, readSize));
        fuzz::check(rig.link.pendingBytes() <= frontend::kMaxObjectBytes);
    }
    std::int64_t sn = kFirstSequence;
    for (const std::string& text : rig.socket.written) {
        // "times" is the only message of its own a service message makes the link send.
        if (text.starts_with(R"({"cmd":"times","dev":"6660CCCC","msg":"normal")")) {
            const auto m = frontend::Message::parse(text);
            fuzz::check(m.has_value() && m->getString("sn") == std::to_string(++sn));
        }
    }
    return {rig.socket.written.size(), rig.eaterBytes};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t readSize = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome whole = run(stream, std::max<std::size_t>(stream.size(), 1));
    const Outcome split = run(stream, readSize);
    fuzz::check(whole.answers == split.answers && whole.eaterBytes == split.eaterBytes);
    return 0;
}
