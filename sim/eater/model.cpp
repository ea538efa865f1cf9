#include "model.h"

#include "core/codec.h"
#include "devices/eater/protocol.h"

namespace devctl::sim {

namespace {

// The eater's acknowledgements of the enable/disable and of the clear frames.
const std::string kAckSwitch = eater::frameOf("\x01");
const std::string kAckClear = eater::frameOf("\x03");
// The count reports: status 01 while counting.
constexpr std::uint8_t kCounting = 0x01;
constexpr std::uint8_t kFault = 0x03;
constexpr int kMaxCount = 0xFFFF;

std::string spacedHex(std::string_view bytes) {
    return hexDump(bytes, "", " ").substr(0, bytes.empty() ? 0 : 3 * bytes.size() - 1);
}

} // namespace

SimOutput EaterModel::frame(const std::string& bytes, const std::string& what) {
    SimOutput out;
    out.bytes = bytes;
    out.say("TX " + spacedHex(bytes) + "  " + what);
    return out;
}

SimOutput EaterModel::receive(std::string_view bytes) {
    SimOutput out;
    pending_.append(bytes);
    for (;;) {
        const std::size_t sync = pending_.find(static_cast<char>(eater::kSync));
        if (sync != 0) {
            const std::string junk = pending_.substr(0, sync);
            if (!junk.empty()) {
                out.say("RX " + spacedHex(junk) + "  not a frame, ignored");
            }
            pending_.erase(0, sync);
        }
        if (pending_.size() < 2) {
            return out;
        }
        const std::size_t size = 2 + static_cast<unsigned char>(pending_[1]);
        if (pending_.size() < size) {
            return out;
        }
        out.append(handle(pending_.substr(0, size)));
        pending_.erase(0, size);
    }
}

SimOutput EaterModel::handle(const std::string& f) {
    SimOutput out;
    const std::string rx = "RX " + spacedHex(f) + "  ";
    if (f == eater::outBytes(eater::Command::Enable)) {
        enabled_ = true;
        out.say(rx + "enable counting");
        out.append(frame(kAckSwitch, "ack"));
    } else if (f == eater::outBytes(eater::Command::Disable)) {
        enabled_ = false;
        out.say(rx + "disable counting");
        out.append(frame(kAckSwitch, "ack"));
    } else if (f == eater::outBytes(eater::Command::Clear)) {
        count_ = 0;
        out.say(rx + "clear count");
        out.append(frame(kAckClear, "ack"));
    } else {
        out.say(rx + "unknown frame, ignored");
    }
    return out;
}

SimOutput EaterModel::feed(int tickets) {
    if (!enabled_ || jammed_ || full_) {
        SimOutput out;
        out.say(std::string("REFUSED ") + std::to_string(tickets) + " tickets: " +
                (!enabled_ ? "counting is disabled"
                 : jammed_ ? "paper jam"
                           : "bin full"));
        return out;
    }
    count_ = std::min(kMaxCount, count_ + tickets);
    SimOutput out = frame(eater::countFrame(kCounting, static_cast<std::uint16_t>(count_)),
                          "count " + std::to_string(count_));
    out.lines.insert(out.lines.begin(), "FED " + std::to_string(tickets));
    return out;
}

SimOutput EaterModel::jam(bool on) {
    jammed_ = on;
    return frame(eater::frameOf(std::string{'\x10', static_cast<char>(on ? 1 : 0)}),
                 on ? "paper jam" : "paper jam cleared");
}

SimOutput EaterModel::binFull(bool on) {
    full_ = on;
    return frame(eater::frameOf(std::string{'\x11', static_cast<char>(on ? 1 : 0)}),
                 on ? "bin full" : "bin emptied");
}

SimOutput EaterModel::fault() {
    return frame(eater::countFrame(kFault, static_cast<std::uint16_t>(count_)), "counting fault");
}

std::string EaterModel::statusText() const {
    return std::string(enabled_ ? "counting" : "idle") + ", count " + std::to_string(count_) +
           (jammed_ ? ", paper jam" : "") + (full_ ? ", bin full" : "");
}

} // namespace devctl::sim
