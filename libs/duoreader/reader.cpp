#include "reader.h"

#include <algorithm>

namespace devctl::duo {

namespace {

constexpr int kMaxHandles = 254;
// A reader that answers every handshake with a stale reply is given up after this many tries.
constexpr int kHandshakeTries = 8;
// Replies with another sequence number tolerated before the exchange fails.
constexpr int kWrongSequences = 3;

int readResult(Transport::Read r) {
    return r == Transport::Read::Timeout ? kTimeout : kTransportFailed;
}

} // namespace

int Library::init(int port) {
    if (port != kUsbPort) {
        // Readers on serial ports are not supported by this build.
        return -1;
    }
    readTimeoutMs_ = kReadTimeoutMs;
    // A reader that stopped answering is closed, so that when it is plugged in again (often
    // under the same device path) it is opened anew rather than counted as known.
    std::erase_if(table_, [](const auto& e) { return e.second.lost; });
    for (Device& device : enumerate_()) {
        const bool known = std::any_of(table_.begin(), table_.end(),
                                       [&](const auto& e) { return e.second.path == device.path; });
        if (known || table_.size() >= kMaxHandles) {
            continue;
        }
        if (auto transport = device.open()) {
            int handle = 0;
            while (table_.contains(handle)) {
                ++handle;
            }
            table_[handle] = Entry{device.path, std::move(transport)};
        }
    }
    const auto free = std::find_if(table_.begin(), table_.end(),
                                   [](const auto& e) { return !e.second.handedOut; });
    if (free == table_.end()) {
        return -1;
    }
    const int handle = free->first;
    free->second.handedOut = true;
    sequence_ = 0;
    int result = kStaleReply;
    for (int i = 0; i < kHandshakeTries && result == kStaleReply; ++i) {
        result = handshake(handle);
    }
    if (result != 0) {
        table_.erase(handle);
        return -1;
    }
    return handle;
}

int Library::handshake(int handle) {
    const std::array<std::uint8_t, 4> r = challenge_();
    const auto y = static_cast<std::uint16_t>(r[0] << 8 | r[1]);
    const auto z = static_cast<std::uint16_t>(r[2] << 8 | r[3]);
    const auto [ey, ez] = encipher({y, z}, key_);
    const std::uint8_t data[] = {static_cast<std::uint8_t>(ey >> 8), static_cast<std::uint8_t>(ey),
                                 static_cast<std::uint8_t>(ez >> 8), static_cast<std::uint8_t>(ez)};
    Bytes reply;
    const int result = exchange(handle, kHandshake, data, reply);
    if (result != 0) {
        return result;
    }
    if (reply.size() != 4) {
        return kTransportFailed;
    }
    return std::equal(r.begin(), r.end(), reply.begin()) ? 0 : kBadAnswer;
}

int Library::cardState(int handle, int slot, std::uint8_t& state) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(slot)};
    Bytes reply;
    const int result = exchange(handle, kCardState, data, reply);
    if (result != 0) {
        return result;
    }
    if (reply.empty()) {
        return kBadAnswer;
    }
    state = reply[0];
    return 0;
}

int Library::selectCardType(int handle, int slot, int type) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(type)};
    Bytes reply;
    return exchange(handle, kSelectCardType, data, reply);
}

int Library::readMemory(int handle, int slot, int address, int length, std::uint8_t* buffer) {
    const std::uint8_t data[] = {
        static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length)};
    Bytes reply;
    const int result = exchange(handle, kReadMemory, data, reply);
    if (result != 0) {
        return result;
    }
    if (length < 0 || reply.size() != static_cast<std::size_t>(length)) {
        return kLengthMismatch;
    }
    std::copy(reply.begin(), reply.end(), buffer);
    return 0;
}

int Library::exchange(int handle, std::uint16_t command, std::span<const std::uint8_t> data,
                      Bytes& reply) {
    if (handle == -1) {
        return kNoReader;
    }
    const auto entry = table_.find(handle);
    if (entry == table_.end()) {
        return kUnknownHandle;
    }
    std::lock_guard lock(exchangeLock_);
    Transport& t = *entry->second.transport;
    ReplyHead head;
    int result = send(t, requestFrame(sequence_, address_, command, data));
    if (result == 0) {
        result = receive(t, reply, head);
    }
    entry->second.lost = result == kTransportFailed || result == kTimeout;
    if (result != 0) {
        return result;
    }
    if (head.command != command) {
        return kStaleReply;
    }
    ++sequence_;
    return head.status;
}

// A frame longer than one part goes in 32-byte parts; the reader answers every full part but
// the last with a report that is read and dropped.
int Library::send(Transport& t, const Bytes& frame) {
    for (std::size_t at = 0; at < frame.size(); at += 32) {
        Part part{};
        const std::size_t n = std::min<std::size_t>(32, frame.size() - at);
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), n, part.begin());
        if (!t.write(part)) {
            return kTransportFailed;
        }
        if (at + 32 < frame.size()) {
            Part dropped;
            const Transport::Read r = t.read(dropped, readTimeoutMs_);
            if (r != Transport::Read::Ok) {
                return readResult(r);
            }
        }
    }
    return 0;
}

int Library::receive(Transport& t, Bytes& reply, ReplyHead& head) {
    Part part;
    for (int wrong = 0;; ++wrong) {
        if (wrong == kWrongSequences) {
            ++sequence_;
            return kTransportFailed;
        }
        const Transport::Read r = t.read(part, readTimeoutMs_);
        if (r != Transport::Read::Ok) {
            return readResult(r);
        }
        if (part[1] == sequence_) {
            break;
        }
    }
    const auto parsed = replyHead(part);
    if (!parsed) {
        return kTransportFailed;
    }
    head = *parsed;
    const std::size_t first = head.dataLength <= kShortReplyData ? head.dataLength : kFirstPartData;
    reply.assign(part.begin() + 9, part.begin() + 9 + static_cast<std::ptrdiff_t>(first));
    while (reply.size() < head.dataLength) {
        const int sent = send(t, requestFrame(sequence_, address_, kContinue, {}));
        if (sent != 0) {
            return sent;
        }
        const Transport::Read r = t.read(part, readTimeoutMs_);
        if (r != Transport::Read::Ok) {
            return readResult(r);
        }
        const std::size_t n = std::min<std::size_t>(32, head.dataLength - reply.size());
        reply.insert(reply.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return 0;
}

} // namespace devctl::duo
