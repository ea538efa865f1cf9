// Input: one byte giving the size of the reads (1 to 64 bytes), then the bytes a broker sends.
// The reader either gives frames or refuses the stream once; it never keeps more than its limit.
// Every frame it gives is written again and must read back the same, in one read or split.

#include "messaging/stomp/frame.h"
#include "messaging/stomp/link.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using devctl::stomp::Frame;
using devctl::stomp::FrameReader;

constexpr std::size_t kLimit = 4096;

// The headers as they are written: content-length from the body, and the raw headers of
// CONNECT and CONNECTED without line breaks.
std::vector<std::pair<std::string, std::string>> written(const Frame& f) {
    const bool raw = f.command == "CONNECT" || f.command == "CONNECTED";
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : f.headers) {
        std::string writtenName = raw ? devctl::stomp::rawHeader(name) : name;
        if (writtenName != "content-length") {
            out.emplace_back(std::move(writtenName), raw ? devctl::stomp::rawHeader(value) : value);
        }
    }
    return out;
}

void readsBack(const Frame& f) {
    FrameReader again(1 << 20);
    again.feed(devctl::stomp::encodeFrame(f));
    const auto back = again.next();
    if (!back || back->command != f.command || back->body != f.body ||
        written(*back) != written(f)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    FrameReader reader(kLimit);
    bool refused = false;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(bytes.substr(at, step));
        while (auto f = reader.next()) {
            if (refused || f->body.size() > kLimit) {
                std::abort();
            }
            readsBack(*f);
            (void)devctl::stomp::unwrapEnvelope(f->body);
        }
        if (!reader.error().empty()) {
            refused = true;
        }
    }
    return 0;
}
