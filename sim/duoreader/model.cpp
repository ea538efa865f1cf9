#include "model.h"

#include <algorithm>

namespace devctl::sim {

namespace {

duo::Part partOf(std::span<const std::uint8_t> bytes) {
    duo::Part part{};
    std::copy_n(bytes.begin(), std::min<std::size_t>(32, bytes.size()), part.begin());
    return part;
}

} // namespace

bool DuoReaderModel::write(const duo::Part& part) {
    if (unplugged_) {
        return false;
    }
    inbound_.insert(inbound_.end(), part.begin(), part.end());
    const std::size_t length = duo::requestLength(inbound_);
    if (length == 0 || inbound_.size() < length) {
        // A full part of a longer frame: the reader acknowledges it with a report.
        outbox_.push_back(duo::Part{});
        return true;
    }
    const auto request = duo::parseRequest(inbound_);
    requests.emplace_back(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(length));
    inbound_.clear();
    if (request) {
        answer(*request);
    }
    return true;
}

duo::Transport::Read DuoReaderModel::read(duo::Part& part, int /*timeoutMs*/) {
    if (unplugged_) {
        return Read::Failed;
    }
    if (mute_ || outbox_.empty()) {
        return Read::Timeout;
    }
    part = outbox_.front();
    outbox_.pop_front();
    return Read::Ok;
}

void DuoReaderModel::answer(const duo::Request& r) {
    const duo::Bytes& d = r.data;
    switch (r.command) {
    case duo::kHandshake: {
        if (d.size() != 4) {
            return reply(r.sequence, r.command, 1, {});
        }
        const auto [y, z] = duo::decipher({static_cast<std::uint16_t>(d[0] << 8 | d[1]),
                                           static_cast<std::uint16_t>(d[2] << 8 | d[3])},
                                          key_);
        return reply(r.sequence, r.command, 0,
                     {static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y),
                      static_cast<std::uint8_t>(z >> 8), static_cast<std::uint8_t>(z)});
    }
    case duo::kCardState:
        return reply(r.sequence, r.command, 0, {static_cast<std::uint8_t>(card_ ? 1 : 0)});
    case duo::kSelectCardType:
        return reply(r.sequence, r.command, card_ ? 0 : 0x12, {});
    case duo::kReadMemory: {
        const std::size_t address = d.size() == 5 ? std::size_t{d[1]} << 8 | d[2] : 0;
        const std::size_t length = d.size() == 5 ? std::size_t{d[3]} << 8 | d[4] : 0;
        if (!card_ || address + length > memory_.size()) {
            return reply(r.sequence, r.command, 0x12, {});
        }
        return reply(r.sequence, r.command, 0,
                     duo::Bytes(memory_.begin() + static_cast<std::ptrdiff_t>(address),
                                memory_.begin() + static_cast<std::ptrdiff_t>(address + length)));
    }
    case duo::kContinue: {
        const std::size_t n = std::min<std::size_t>(32, longReply_.size());
        outbox_.push_back(partOf(longReply_));
        longReply_.erase(longReply_.begin(), longReply_.begin() + static_cast<std::ptrdiff_t>(n));
        return;
    }
    default:
        return reply(r.sequence, r.command, 0x01, {});
    }
}

void DuoReaderModel::reply(std::uint8_t sequence, std::uint16_t command, std::uint8_t status,
                           const duo::Bytes& data) {
    for (; wrongSequences_ > 0; --wrongSequences_) {
        outbox_.push_back(partOf(
            duo::replyFrame(static_cast<std::uint8_t>(sequence + 1), command, status, data)));
    }
    if (stale_ > 0) {
        --stale_;
        command = static_cast<std::uint16_t>(command ^ 0x0100);
    }
    const duo::Bytes frame = duo::replyFrame(sequence, command, status, data);
    outbox_.push_back(partOf(frame));
    if (data.size() > duo::kShortReplyData) {
        longReply_.assign(data.begin() + duo::kFirstPartData, data.end());
    }
}

} // namespace devctl::sim
