#pragma once

// Puts a MifareCard into a vpcd virtual reader of pcscd (vsmartcard). The card is the client of
// the reader's TCP port: connected means the card lies on the reader, closing the connection
// pulls it. Every message is a 2-byte big-endian length and its bytes; one byte is a control
// message (00 power off, 01 power on, 02 reset, 04 ATR wanted), more are a command APDU.

#include "sim/mifare_card/model.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace devctl::sim {

class VpcdLink {
  public:
    // Presents the card to the reader listening on the port until the link is destroyed.
    VpcdLink(const MifareCard& card, int port);
    ~VpcdLink();
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    // A hung card: commands get no answer (control messages still do).
    void setSilent(bool silent) { silent_ = silent; }
    MifareCard card() const;
    int commandsAnswered() const { return answered_; }

  private:
    void run();
    bool connectOnce();
    void serve();

    int port_;
    mutable std::mutex mutex_;
    MifareCard card_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> answered_{0};
    int fd_ = -1;
    std::thread thread_;
};

} // namespace devctl::sim
