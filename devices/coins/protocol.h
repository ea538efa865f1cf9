#pragma once

// The 8-byte frame family of the token seller and the coin deposit machine: two sync bytes, a
// command byte, a 16-bit count, a sequence number, an extension byte and an additive checksum.
// Pure building and parsing, shared by the controller, the simulated devices and the tests.

#include "core/module.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::coins {

// The variants, chosen by ConfigComm3/Comm3TypeSub. They differ in the sync byte and in which
// device rolls its sequence number.
enum class Variant { KOVA, KOVA2, CUSTOM, LYY2 };
const char* variantName(Variant v);
// Only the exact name (case counts) selects a variant; any other text selects none, so the
// variant in use stays.
std::optional<Variant> variantNamed(std::string_view name);
std::uint8_t syncByte(Variant v);

enum class Device { Seller, Saver };
// Rolling sequence numbers (else every frame carries SEQ 0).
bool rollsSequence(Variant v, Device d);

inline constexpr std::size_t kFrameSize = 8;
using Frame = std::array<std::uint8_t, kFrameSize>;

// Byte offsets.
inline constexpr std::size_t kCmdAt = 2;
inline constexpr std::size_t kCountHighAt = 3;
inline constexpr std::size_t kCountLowAt = 4;
inline constexpr std::size_t kSeqAt = 5;
inline constexpr std::size_t kExtAt = 6;
inline constexpr std::size_t kSumAt = 7;

// Command and reply codes.
inline constexpr std::uint8_t kReplyOk = 0x00;
inline constexpr std::uint8_t kReplyError = 0x01;
inline constexpr std::uint8_t kRequest = 0x02;   // pay out / accept and count; count 0 probes
inline constexpr std::uint8_t kHeartbeat = 0x03; // the device's heartbeat and its answer
inline constexpr std::uint8_t kRunningReport = 0x04;
inline constexpr std::uint8_t kRepeated = 0x80; // bit 7: the frame repeats an earlier one

// The largest count a frame carries.
inline constexpr int kMaxCount = 0xFFFF;

// (CMD + CNT_H + CNT_L + SEQ + EXT) modulo 256.
std::uint8_t frameSum(const Frame& f);
// A complete frame (EXT 0) with its checksum.
Frame makeFrame(std::uint8_t sync, std::uint8_t cmd, std::uint16_t count, std::uint8_t seq);
int frameCount(const Frame& f);
std::string frameBytes(const Frame& f);
// The first 8 bytes of a chunk; missing bytes count as 0.
Frame frameFromBytes(std::string_view bytes);

// Frames out of a byte stream that may split and merge them: a device writes a running report
// and its final report at once, and a port may hand over eight bytes in two reads. A frame starts
// with the sync byte twice, is eight bytes long and its checksum holds. Bytes that start no such
// frame are skipped; a start whose eight bytes have not all come yet waits for the rest.
class FrameReader {
  public:
    explicit FrameReader(std::uint8_t sync) : sync_(sync) {}
    // What the bytes complete, in order: a frame, or nothing where bytes were skipped (one entry
    // for each run of skipped bytes).
    std::vector<std::optional<Frame>> feed(std::string_view bytes);
    std::size_t skipped() const { return skipped_; }

  private:
    std::uint8_t sync_;
    std::string buffer_;
    std::size_t skipped_ = 0;
};

// What the parser makes of a received frame, in the order the conditions are checked.
enum class FrameClass {
    SyncError,
    ChecksumError,
    Heartbeat,
    RepeatedHeartbeat,
    ResultOk,
    ResultError,
    Report,
    RunningReport,
    RepeatedReport,
    RepeatedRunningReport,
    UnknownCode,
};
FrameClass classify(const Frame& f, std::uint8_t sync);

// The parser's result codes, as the device operations act on them.
enum class ParseResult : int {
    Report = 0, // report and repeated report: count = number handled
    Error = 1,  // sync, checksum or unknown code
    ResultOk = 2,
    ResultError = 3,
    Heartbeat = 4,
    RepeatedHeartbeat = 5,
    RunningReport = 7, // running and repeated running report: count so far
};
ParseResult resultOf(FrameClass c);

// The protocol record of one device of the family: its link state, its sequence counter, the
// last frame built and the counts of its current job.
class TCoinSeller {
  public:
    // A device that heard nothing for this many link checks is offline.
    static constexpr int kSilenceLimit = 120;

    TCoinSeller(Device device, std::string name, std::string deviceNumber)
        : device_(device), name_(std::move(name)), deviceNumber_(std::move(deviceNumber)) {}

    // The writer of the device's slot; frames are dropped while there is none.
    void attach(SlotWriter write) { write_ = std::move(write); }
    void setVariant(Variant v);
    Variant variant() const { return variant_; }

    // Fills SYNC, applies the sequence rule, computes SUM and keeps the frame as the last built.
    void build(std::uint8_t cmd, int count);
    // Writes the last built frame to the device's slot.
    void sendLast();
    // Marks the device busy; with batches other than 0 also starts a job (requested and pending
    // count, job total 0, batches left); sends the request (repeated: CMD 0x82) for the count.
    void startJob(int count, bool repeated, int batches);
    void replyOk();
    void replyError();
    void heartbeatAnswer();
    void repeatedHeartbeatAnswer();
    // The last built frame again with bit 7 of its CMD set, under the current sequence number.
    void resendLast();
    // One more check without a sign of the device; at the limit it is offline.
    void linkCheck();
    // A chunk from the device: it is there (silence 0, online). The chunk is cut into frames in
    // the device's variant (see FrameReader); each is parsed and its result handed to `act` in
    // turn, and a run of bytes that makes no frame comes as an error frame.
    void receive(std::string_view bytes, const std::function<void(ParseResult)>& act);
    // The device's heartbeat: answered (CMD 0x03), and the device is not busy.
    void answerHeartbeat();
    // Classifies a received frame and updates the record (online, reported and running count).
    ParseResult parse(const Frame& f);

    Device device() const { return device_; }
    const std::string& name() const { return name_; }
    const std::string& deviceNumber() const { return deviceNumber_; }
    const Frame& lastFrame() const { return last_; }
    const Frame& received() const { return received_; }

    // Record fields, read and set by the device operations.
    int balance = 0;
    int silence = 0; // link checks since the device was last heard of (at most kSilenceLimit)
    bool online = false;
    bool busy = false;    // a request is outstanding
    std::uint8_t seq = 0; // sequence counter
    int requested = 0;    // count of the last request that started a job
    int reported = 0;     // last report
    int pending = 0;      // count still to be confirmed
    int running = 0;      // last running report
    int jobTotal = 0;     // sum of the earlier batches of the job
    int batchesLeft = 0;
    bool errorFlag = false; // the last frame was an error frame

  private:
    Device device_;
    std::string name_;
    std::string deviceNumber_;
    Variant variant_ = Variant::KOVA;
    Frame last_{};
    Frame received_{};
    FrameReader reader_{syncByte(Variant::KOVA)};
    SlotWriter write_;
};

} // namespace devctl::coins
