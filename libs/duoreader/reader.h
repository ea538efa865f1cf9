#pragma once

// The library's state and the four calls devctl uses, over an injected transport: the HID
// transport in the library, the simulated reader in the tests and the simulated kiosk.

#include "libs/duoreader/frame.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace devctl::duo {

// Result codes besides 0 and the reader's own status byte.
inline constexpr int kNoReader = 288;
inline constexpr int kTimeout = 371;
inline constexpr int kLengthMismatch = 372;
inline constexpr int kStaleReply = 380;
inline constexpr int kUnknownHandle = 381;
inline constexpr int kBadAnswer = 383;
inline constexpr int kTransportFailed = 417;

inline constexpr int kUsbPort = 100;
// The handshake key and delta the reader's firmware holds, until set otherwise.
inline constexpr CipherKey kDefaultKey{{0x4B31, 0x9D27, 0x6E05, 0xC3A8}, 0x9E37};
inline constexpr int kReadTimeoutMs = 2000;

// One reader's 32-byte report parts.
class Transport {
  public:
    enum class Read { Ok, Timeout, Failed };
    virtual ~Transport() = default;
    virtual bool write(const Part& part) = 0;
    // Returns as soon as a report arrives; Timeout when none came within the time.
    virtual Read read(Part& part, int timeoutMs) = 0;
};

// An attached reader: its device path and how to open it (nullptr when it cannot be opened).
struct Device {
    std::string path;
    std::function<std::unique_ptr<Transport>()> open;
};
using Enumerator = std::function<std::vector<Device>()>;
using Challenge = std::function<std::array<std::uint8_t, 4>()>;

class Library {
  public:
    Library(Enumerator enumerate, Challenge challenge, CipherKey key)
        : enumerate_(std::move(enumerate)), challenge_(std::move(challenge)), key_(key) {}

    void setKey(const CipherKey& key) { key_ = key; }

    int init(int port);
    int cardState(int handle, int slot, std::uint8_t& state);
    int selectCardType(int handle, int slot, int type);
    int readMemory(int handle, int slot, int address, int length, std::uint8_t* buffer);

    std::uint8_t sequence() const { return sequence_; }

  private:
    struct Entry {
        std::string path;
        std::unique_ptr<Transport> transport;
        bool handedOut = false;
        bool lost = false; // its last exchange got no answer: unplugged, or hung
    };

    int handshake(int handle);
    int exchange(int handle, std::uint16_t command, std::span<const std::uint8_t> data,
                 Bytes& reply);
    int send(Transport& t, const Bytes& frame);
    int receive(Transport& t, Bytes& reply, ReplyHead& head);

    Enumerator enumerate_;
    Challenge challenge_;
    CipherKey key_;
    std::map<int, Entry> table_; // at most 254 handles
    std::uint8_t sequence_ = 0;
    std::uint16_t address_ = 0;
    int readTimeoutMs_ = kReadTimeoutMs;
    std::mutex exchangeLock_; // one exchange at a time across the process
};

} // namespace devctl::duo
