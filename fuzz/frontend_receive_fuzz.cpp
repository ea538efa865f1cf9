// Feeds bytes to the front-end link as socket reads. The first byte sets the read size; the
// rest is the stream. Checks: the objects found do not depend on how the stream is split, every
// read counts as an answer, the kept tail never exceeds its limit, and no object reaches the
// parser larger than that limit or nested deeper than the framer allows (turning a deep value
// back into text recurses once per level: deep enough, that ends the program).
#include "core/clock.h"
#include "core/codec.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "frontend/link.h"
#include "frontend/receive_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace devctl;
using namespace devctl::frontend;

class CountingSocket : public FrontendSocket {
  public:
    bool isActive() const override { return true; }
    bool connectTo(const std::string&, int) override { return false; }
    void write(std::string bytes) override { sent += bytes.size(); }
    void disconnect() override {}
    std::size_t sent = 0;
};

class CountingMemo : public MemoSink {
  public:
    void appendLine(Memo, const std::string& line) override { bytes += line.size(); }
    int lineCount(Memo) const override { return 0; }
    void clear(Memo) override {}
    std::size_t bytes = 0;
};

// Log files of the overflow line go to a folder of their own, removed at exit.
class LogDir {
  public:
    LogDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "devctl-fuzz-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~LogDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& logDir() {
    static const LogDir dir;
    return dir.path;
}

constexpr int kRoutedCommands[] = {1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 501, 502, 503, 504};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Runs the stream through a fresh link in reads of `readSize` bytes; returns what the handlers
// were given.
std::vector<std::string> receive(std::string_view stream, std::size_t readSize) {
    VirtualClock clock(1700000000000);
    Logger logger(logDir(), clock);
    CountingMemo memo;
    logger.setMemoSink(&memo);
    logger.debugSwitch(frontend::kDebugSwitch) = true;
    LoopCounters counters;
    DeviceStatuses statuses;
    Settings settings;
    settings.signKey = "0123456789abcdef0123456789abcdef";
    CountingSocket socket;
    FrontendLink link(clock, logger, counters, statuses, settings, socket);
    std::vector<std::string> handled;
    for (int cmd : kRoutedCommands) {
        link.route(cmd, [&](const Message& m) {
            handled.push_back(m.serialize());
            Message reply;
            reply.set("cmd", m.getInt("cmd")).set("message", m.getString("message"));
            link.send(reply);
        });
    }
    link.send(Message().set("cmd", 2), SendOptions{true, true, false, false, true});
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
        link.onData(stream.substr(at, readSize));
        check(link.awaitingAck() == 0 && link.posLinkUp());
        check(link.pendingBytes() <= kMaxObjectBytes);
    }
    return handled;
}

// How deep the values of a JSON text nest as the parser sees them, the object counting as one.
std::size_t nesting(const std::string& gbkText) {
    std::size_t deepest = 0;
    const auto levels = [&deepest](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start ||
            event == nlohmann::json::parse_event_t::array_start) {
            deepest = std::max(deepest, static_cast<std::size_t>(depth) + 1);
        }
        return true;
    };
    static_cast<void>(nlohmann::json::parse(gbkToUtf8(gbkText), levels, false));
    return deepest;
}

std::vector<std::string> frame(std::string_view stream, std::size_t readSize) {
    ReceiveBuffer buffer;
    std::vector<std::string> objects;
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
        buffer.append(stream.substr(at, readSize));
        while (auto object = buffer.nextObject()) {
            check(!object->empty() && object->front() == '{' && object->back() == '}');
            check(object->size() <= kMaxObjectBytes && nesting(*object) <= kMaxNesting);
            objects.push_back(std::move(*object));
        }
    }
    return objects;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t readSize = data[0] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (stream.size() > kMaxObjectBytes) {
        receive(stream, readSize);
        return 0;
    }
    check(frame(stream, readSize) == frame(stream, stream.size() + 1));
    check(receive(stream, readSize) == receive(stream, stream.size() + 1));
    return 0;
}
