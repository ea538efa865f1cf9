#pragma once

// A simulated dual-interface reader behind the library's transport: it takes the 32-byte parts
// the host writes, answers the handshake, card-state, card-type and memory-read commands and
// hands out long replies part by part on continue frames. Faults can be asked for.

#include "libs/duoreader/reader.h"

#include <deque>

namespace devctl::sim {

class DuoReaderModel final : public duo::Transport {
  public:
    explicit DuoReaderModel(duo::CipherKey key = duo::kDefaultKey) : key_(key) {}

    void insertCard(const std::array<std::uint8_t, 256>& memory) {
        memory_ = memory;
        card_ = true;
    }
    void removeCard() { card_ = false; }
    // The next n replies answer another command code.
    void staleReplies(int n) { stale_ = n; }
    // The next n reports carry another sequence number.
    void wrongSequences(int n) { wrongSequences_ = n; }
    // Unplugged: writes fail.
    void unplug() { unplugged_ = true; }
    // The reader stays silent: reads time out.
    void mute() { mute_ = true; }

    bool write(const duo::Part& part) override;
    Read read(duo::Part& part, int timeoutMs) override;

    // Every request frame received, in order.
    std::vector<duo::Bytes> requests;

  private:
    void answer(const duo::Request& request);
    void reply(std::uint8_t sequence, std::uint16_t command, std::uint8_t status,
               const duo::Bytes& data);

    duo::CipherKey key_;
    std::array<std::uint8_t, 256> memory_{};
    bool card_ = false;
    int stale_ = 0;
    int wrongSequences_ = 0;
    bool unplugged_ = false;
    bool mute_ = false;
    duo::Bytes inbound_;
    duo::Bytes longReply_; // data still to go out on continue frames
    std::deque<duo::Part> outbox_;
};

} // namespace devctl::sim
