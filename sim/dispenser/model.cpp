#include "model.h"

#include "core/codec.h"

#include <algorithm>
#include <cctype>

namespace devctl::sim {

namespace {

namespace disp = devctl::dispenser;

// Command bytes (CM, PM) of the dispenser's command set.
constexpr std::uint8_t kCmReset = 0x30;
constexpr std::uint8_t kCmStatus = 0x31;
constexpr std::uint8_t kCmMove = 0x32;
constexpr std::uint8_t kCmInsertion = 0x33;
constexpr std::uint8_t kCmCard = 0x60;

constexpr std::uint8_t kPmToMouth = 0x30;
constexpr std::uint8_t kPmToReadWrite = 0x32;
constexpr std::uint8_t kPmToBox = 0x33;
constexpr std::uint8_t kPmToFront = 0x39;
constexpr std::uint8_t kPmEnableInsertion = 0x30;
constexpr std::uint8_t kPmActivate = 0x30;
constexpr std::uint8_t kPmPowerOff = 0x31;
constexpr std::uint8_t kPmMifare = 0x33;

// MIFARE operations inside a card command: 00, operation byte, parameters.
constexpr std::uint8_t kOpLoadKey = 0xD0;
constexpr std::uint8_t kOpVerifyKey = 0x20;
constexpr std::uint8_t kOpReadBlock = 0xB0;
constexpr std::size_t kKeyOffset = 5; // 00 op 00 nn 06, then the key
constexpr std::size_t kKeyBytes = 6;

// Card answers.
const std::string kOk("\x90\x00", 2);
const std::string kAuthFailed("\x63\x00", 2);
const std::string kNotAuthenticated("\x69\x82", 2);

constexpr std::size_t kCardNumberBytes = 7;
constexpr std::size_t kBlockBytes = 16;

// Error codes of negative replies.
constexpr const char* kErrUnknown = "00";
constexpr const char* kErrNoCard = "10";

std::optional<std::string> parseHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Where the card key sits in a load or verify key frame: STX, address, length, C, CM, PM,
// 00, op, 00, nn, 06, then the 6 key bytes.
constexpr std::size_t kKeyInFrame = 7 + kKeyOffset;

bool isKeyFrame(const disp::FrameText& t) {
    const std::uint8_t op = t.data.size() > 1 ? static_cast<std::uint8_t>(t.data[1]) : 0;
    return t.cm == kCmCard && t.pm == kPmMifare && (op == kOpLoadKey || op == kOpVerifyKey);
}

std::string shownFrame(std::string_view frame, const disp::FrameText& t) {
    std::string shown = spacedHex(frame);
    if (isKeyFrame(t) && frame.size() >= kKeyInFrame + kKeyBytes) {
        for (std::size_t i = kKeyInFrame; i < kKeyInFrame + kKeyBytes; ++i) {
            shown.replace(i * 3, 2, "**");
        }
    }
    return shown;
}

const char* positionName(DispenserModel::Position p) {
    switch (p) {
    case DispenserModel::Position::None:
        return "none";
    case DispenserModel::Position::Mouth:
        return "mouth";
    case DispenserModel::Position::ReadWrite:
        return "read/write";
    }
    return "none";
}

} // namespace

std::string spacedHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

DispenserModel::DispenserModel(Options options)
    : options_(std::move(options)), cards_(std::max(0, options_.cards)) {
    sectorKey_ = parseHex(options_.sectorKey).value_or(std::string(kKeyBytes, '\0'));
}

disp::Status DispenserModel::status() const {
    disp::Status s;
    s.st0 = position_ == Position::None ? '0' : (position_ == Position::Mouth ? '1' : '2');
    s.st1 = cards_ == 0 ? '0' : (cards_ <= options_.fewCards ? '1' : '2');
    s.st2 = boxCount_ >= options_.boxCapacity ? '1' : '0';
    return s;
}

std::string DispenserModel::statusText() const {
    const disp::Status s = status();
    return std::string("stacker=") + std::to_string(cards_) +
           " channel=" + positionName(position_) + (card_.empty() ? "" : " card=" + toHex(card_)) +
           " box=" + std::to_string(boxCount_) + "/" + std::to_string(options_.boxCapacity) +
           " insertion=" + (insertionEnabled_ ? "on" : "off") +
           " refuse-key=" + (refuseKey_ ? "on" : "off") + " silent=" + (silent_ ? "on" : "off") +
           " ST=" + s.st0 + s.st1 + s.st2;
}

std::string DispenserModel::cardNumber() const {
    return card_.empty() ? std::string() : toHex(card_);
}

std::string DispenserModel::nextCardNumber() {
    ++made_;
    std::string n("\x04\x53\x49", 3); // 7-byte UID: manufacturer byte, then a serial
    for (int shift = 24; shift >= 0; shift -= 8) {
        n += static_cast<char>((made_ >> shift) & 0xFF);
    }
    return n;
}

bool DispenserModel::insertCard(std::optional<std::string> cardNumberHex) {
    if (position_ != Position::None) {
        return false;
    }
    std::string number;
    if (cardNumberHex) {
        const auto bytes = parseHex(*cardNumberHex);
        if (!bytes || bytes->size() != kCardNumberBytes) {
            return false;
        }
        number = *bytes;
    } else {
        number = nextCardNumber();
    }
    card_ = number;
    position_ = insertionEnabled_ ? Position::ReadWrite : Position::Mouth;
    powered_ = false;
    authenticated_ = false;
    return true;
}

bool DispenserModel::takeCard() {
    if (position_ != Position::Mouth) {
        return false;
    }
    position_ = Position::None;
    card_.clear();
    return true;
}

std::vector<DispenserModel::Exchange> DispenserModel::receive(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Exchange> out;
    for (;;) {
        const disp::FrameScan scan = disp::scanFrame(buffer_);
        if (scan.kind == disp::FrameScan::Kind::NeedMore) {
            break;
        }
        if (scan.kind == disp::FrameScan::Kind::Garbage) {
            buffer_.erase(0, scan.length);
            continue;
        }
        Exchange e;
        e.frame = buffer_.substr(0, scan.length);
        buffer_.erase(0, scan.length);
        const disp::FrameText text = disp::frameText(e.frame);
        e.shown = shownFrame(e.frame, text);
        const std::string reply = answer(text, e.what);
        if (!silent_) {
            e.reply = static_cast<char>(disp::kAck) + reply;
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::string DispenserModel::positive(const disp::FrameText& t, std::string_view data) const {
    return disp::positiveReply(t.cm, t.pm, status(), data);
}

std::string DispenserModel::answer(const disp::FrameText& t, std::string& what) {
    if (t.head != disp::kCommandHead) {
        what = "not a command";
        return disp::negativeReply(t.cm, t.pm, kErrUnknown);
    }
    switch (t.cm) {
    case kCmReset:
        what = "reset";
        powered_ = false;
        authenticated_ = false;
        return positive(t);
    case kCmStatus:
        what = "status";
        return positive(t);
    case kCmMove:
        return answerMotion(t, what);
    case kCmInsertion:
        insertionEnabled_ = t.pm == kPmEnableInsertion;
        what = insertionEnabled_ ? "enable insertion" : "disable insertion";
        if (insertionEnabled_ && position_ == Position::Mouth) {
            position_ = Position::ReadWrite; // a card held in the mouth is drawn in
            what += ": card drawn in";
        }
        return positive(t);
    case kCmCard:
        return answerCard(t, what);
    default:
        what = "unknown command";
        return disp::negativeReply(t.cm, t.pm, kErrUnknown);
    }
}

std::string DispenserModel::answerMotion(const disp::FrameText& t, std::string& what) {
    const bool inChannel = position_ != Position::None;
    switch (t.pm) {
    case kPmToReadWrite:
        what = "move to read/write";
        if (!inChannel && cards_ > 0) {
            --cards_;
            card_ = nextCardNumber();
        }
        position_ = inChannel || !card_.empty() ? Position::ReadWrite : Position::None;
        break;
    case kPmToMouth:
        what = "move to mouth";
        position_ = inChannel ? Position::Mouth : Position::None;
        break;
    case kPmToBox:
        what = "move to recycle box";
        boxCount_ += inChannel ? 1 : 0;
        position_ = Position::None;
        card_.clear();
        break;
    case kPmToFront:
        what = "move to front (card dropped out)";
        position_ = Position::None;
        card_.clear();
        break;
    default:
        what = "unknown move";
        return disp::negativeReply(t.cm, t.pm, kErrUnknown);
    }
    powered_ = false;
    authenticated_ = false;
    return positive(t);
}

std::string DispenserModel::answerCard(const disp::FrameText& t, std::string& what) {
    if (position_ != Position::ReadWrite) {
        what = "card command without a card at read/write";
        return disp::negativeReply(t.cm, t.pm, kErrNoCard);
    }
    switch (t.pm) {
    case kPmActivate: {
        what = "activate";
        powered_ = true;
        authenticated_ = false;
        // Card type (4 bytes), serial (the first 4 UID bytes), SAK: text length 15.
        std::string data("\x00\x44\x00\x07", 4);
        data += card_.substr(0, 4);
        data += '\x08';
        return positive(t, data);
    }
    case kPmPowerOff:
        what = "power off";
        powered_ = false;
        authenticated_ = false;
        return positive(t);
    case kPmMifare:
        return answerMifare(t, what);
    default:
        what = "unknown card command";
        return disp::negativeReply(t.cm, t.pm, kErrUnknown);
    }
}

std::string DispenserModel::answerMifare(const disp::FrameText& t, std::string& what) {
    const std::uint8_t op = t.data.size() > 1 ? static_cast<std::uint8_t>(t.data[1]) : 0;
    const std::string key = t.data.size() >= kKeyOffset + kKeyBytes
                                ? t.data.substr(kKeyOffset, kKeyBytes)
                                : std::string();
    switch (op) {
    case kOpLoadKey:
        what = "load key";
        loadedKey_ = key;
        return positive(t, kOk);
    case kOpVerifyKey:
        authenticated_ = powered_ && !refuseKey_ && loadedKey_ == sectorKey_ && key == sectorKey_;
        what = authenticated_ ? "verify key: accepted" : "verify key: refused";
        return positive(t, authenticated_ ? kOk : kAuthFailed);
    case kOpReadBlock: {
        if (!authenticated_) {
            what = "read block: not authenticated";
            return positive(t, kNotAuthenticated);
        }
        what = "read block: card " + toHex(card_);
        std::string block = card_;
        block.resize(kBlockBytes, '\0');
        return positive(t, block + kOk);
    }
    default:
        what = "unknown card operation";
        return disp::negativeReply(t.cm, t.pm, kErrUnknown);
    }
}

} // namespace devctl::sim
