#pragma once

// Card dispenser wire protocol: command frames STX 0xF2, address, 16-bit text length, text
// ('C', CM, PM, data), ETX 0x03 and an XOR check byte; reply frames of the same shape whose text
// starts with 'P' (positive) or 'N' (negative), the echoed CM and PM, and three status digits.
// Pure building and parsing, shared by the controller, the simulated dispenser and the tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::dispenser {

inline constexpr std::uint8_t kStx = 0xF2;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kAddress = 0x01;
inline constexpr std::uint8_t kCommandHead = 0x43;  // 'C'
inline constexpr std::uint8_t kPositiveHead = 0x50; // 'P'
inline constexpr std::uint8_t kNegativeHead = 0x4E; // 'N'
inline constexpr std::uint8_t kKeyAccepted = 0x90;  // verify reply, byte 10

// The controller's dispenser command codes; the current code is also the reply state.
enum Code : int {
    kIdle = 0,
    kReset = 1,
    kReadCard = 2,
    kStatusCheck = 3,
    kActivate = 4,
    kDisableInsertion = 5,
    kLoadKey = 6,
    kPowerOff = 7,
    kVerifyKey = 8,
    kMoveToReadWrite = 9,
    kMoveToBox = 10,
    kMoveToFront = 11,
    kHandOut = 12,
    kHold = 13,
    kReplyOk = 14,
    kEnableInsertion = 15,
    kActivateTest = 16,
};
inline constexpr int kCodeCount = 17;

// Card key: 6 bytes, held as 12 hex digits.
inline constexpr std::size_t kCardKeyDigits = 12;

// One numbered command. The frame is written as blank-separated hex bytes: the whole frame, or
// for a key frame everything before the 6 key bytes (ETX and BCC follow the key).
struct Command {
    int code;
    const char* debugUtf8; // line written before sending; empty for none
    const char* frameHex;
    bool keyFrame;
};

// The command of a code, or nullptr for codes without a frame (0, 13, out of range).
const Command* findCommand(int code);

// The debug line of a code as GBK text; code 5 appends its code number. Empty for none.
std::string commandDebugLine(int code);

// XOR of every byte.
std::uint8_t bcc(std::string_view bytes);

// The frame of a code as upper-case hex text, ready for the hex path of the serial layer; empty
// for codes without a frame. Key frames carry the card key; a key that is not 12 hex digits
// throws std::invalid_argument (whose text never contains the key).
std::string frameHex(int code, std::string_view cardKeyHex);

// A frame with the given text (head byte, CM, PM, data): STX, address, length, text, ETX, BCC.
std::string buildFrame(std::uint8_t head, std::uint8_t cm, std::uint8_t pm, std::string_view data);

// Status digits of a reply.
struct Status {
    char st0 = '0'; // card channel: '0' empty, '1' card at the mouth, '2' card at read/write
    char st1 = '2'; // stacker: '0' empty, '1' few cards, '2' enough
    char st2 = '0'; // recycle box: '0' not full, '1' full
};

// Reply frames as a dispenser sends them (without the ACK in front).
std::string positiveReply(std::uint8_t cm, std::uint8_t pm, Status s, std::string_view data = {});
std::string negativeReply(std::uint8_t cm, std::uint8_t pm, std::string_view errorCode);

// What the start of a receive buffer holds, for a peer that assembles frames from a byte stream.
struct FrameScan {
    enum class Kind { NeedMore, Garbage, Frame };
    Kind kind = Kind::NeedMore;
    std::size_t length = 0; // bytes to drop (Garbage) or the frame length (Frame)
};
// Frames whose text is longer than this are taken for garbage.
inline constexpr std::size_t kMaxFrameText = 512;
FrameScan scanFrame(std::string_view buffer);

// The text of a complete frame: head byte, CM, PM and data.
struct FrameText {
    std::uint8_t head = 0;
    std::uint8_t cm = 0;
    std::uint8_t pm = 0;
    std::string data;
};
FrameText frameText(std::string_view frame);

// A dispenser that answers quickly can put several replies into one receive chunk: the reply
// to a status check and those to the two commands sent right after it reach the port in one
// read. The part of a chunk for the reply handler of `awaitedCode`: the chunk as it is unless it
// holds two or more complete frames, each with an optional ACK in front and as long as its
// length field says; then the last of them that echoes the awaited command's CM and PM, or the
// last one when none does (codes without a frame await no echo).
std::string_view replyPart(std::string_view chunk, int awaitedCode);

// Status conditions a reply can show, in the order of the status line table.
enum class Condition { AtMouth, AtReadWrite, StackerEmpty, FewCards, BoxFull, Normal };
inline constexpr std::size_t kConditionCount = 6;

// A reply as the controller keeps it. The length field, ETX and BCC are not checked: the
// dispenser's replies are taken as they come and a negative or short reply changes nothing.
class Reply {
  public:
    // Chunks of 7 bytes or fewer are no reply.
    static constexpr std::size_t kMinChunk = 8;
    static constexpr std::size_t kMaxBytes = 128;

    // Reply intake: drops one leading ACK and keeps at most 128 bytes of the rest.
    static std::optional<Reply> fromChunk(std::string_view chunk);

    const std::string& bytes() const { return bytes_; }
    bool positive() const { return at(4) == kPositiveHead; }
    // The first kept byte is another ACK: the dispenser acknowledged twice.
    bool startsWithAck() const { return !bytes_.empty() && at(0) == kAck; }
    char st0() const { return static_cast<char>(at(7)); }
    char st1() const { return static_cast<char>(at(8)); }
    char st2() const { return static_cast<char>(at(9)); }
    bool holds(Condition c) const;

    // Read card data: bytes 10 to 16 as 14 upper-case hex digits (absent when too short).
    std::optional<std::string> cardNumber() const;
    // Verify card key: byte 10 is 0x90 (absent when too short).
    std::optional<bool> keyAccepted() const;
    // Activate card: bytes 14 to 17 as 8 hex digits when byte 3 (text length) is 15.
    std::optional<std::string> activateSerial() const;

  private:
    explicit Reply(std::string bytes) : bytes_(std::move(bytes)) {}
    // The byte at an offset, 0 past the end.
    std::uint8_t at(std::size_t i) const {
        return i < bytes_.size() ? static_cast<std::uint8_t>(bytes_[i]) : 0;
    }
    std::string hexRange(std::size_t first, std::size_t count) const;

    std::string bytes_;
};

// The status debug lines a reply handler writes for a reply, in their order, each through
// LangText. Codes without status lines give none.
std::vector<std::string> statusLines(int code, const Reply& reply);

} // namespace devctl::dispenser
