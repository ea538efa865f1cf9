// The input, cut into 32-byte report parts, is what the reader answers: first to the handshake,
// then to a card-state request and a memory read. The challenge is fixed, so seeds that answer it
// reach the later exchanges.

#include "libs/duoreader/reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace {

using namespace devctl::duo;

class ScriptedReader final : public Transport {
  public:
    ScriptedReader(const std::uint8_t* data, std::size_t size) {
        for (std::size_t at = 0; at < size; at += 32) {
            Part part{};
            std::copy_n(data + at, std::min<std::size_t>(32, size - at), part.begin());
            parts_.push_back(part);
        }
    }
    bool write(const Part&) override { return true; }
    Read read(Part& part, int) override {
        if (parts_.empty()) {
            return Read::Timeout;
        }
        part = parts_.front();
        parts_.pop_front();
        return Read::Ok;
    }

  private:
    std::deque<Part> parts_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Library library(
        [&] {
            return std::vector<Device>{{"fuzz", [&] {
                                            return std::make_unique<ScriptedReader>(data, size);
                                        }}};
        },
        [] {
            return std::array<std::uint8_t, 4>{1, 2, 3, 4};
        },
        kDefaultKey);
    const int handle = library.init(kUsbPort);
    std::uint8_t state = 0;
    std::uint8_t buffer[256];
    library.cardState(handle, 0, state);
    library.readMemory(handle, 0, 248, 7, buffer);
    library.readMemory(handle, 0, 0, 40, buffer);
    return 0;
}
