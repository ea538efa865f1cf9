/*
 * Encodes and decodes MQTT 3.1.1 control packets and checks topic names and filters. encode()
 * turns each Packet variant into a body and prefixes a fixed header and a remaining length.
 * PacketReader::next() cuts whole packets out of a byte buffer and passes each header byte and
 * body to decode(). decode() dispatches on the packet type and reads the fields in order through a
 * BodyReader, which throws ProtocolError as soon as a field runs past the body. topicMatches() and
 * validTopicFilter() walk filters and topics one '/'-separated level at a time.
 */
#include "codec.h"

#include <array>

namespace devctl::mqtt {

namespace {

// Remaining length: 7 bits a byte, least significant first, at most four bytes.
constexpr std::size_t kMaxLengthBytes = 4;

// Writes the length in base 128 and sets the top bit on every byte but the last. For example, 321
// gives 65 with a carry (0xC1), then 2 (0x02). The do-while writes one zero byte for a length of
// 0.
void putLength(std::string& out, std::size_t length) {
    do {
        auto byte = static_cast<std::uint8_t>(length % 128);
        length /= 128;
        if (length > 0) {
            byte |= 0x80;
        }
        out.push_back(static_cast<char>(byte));
    } while (length > 0);
}

// Writes the value big-endian: the high byte first, as every MQTT two-byte field is laid out.
void putU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Writes a two-byte length and then the bytes. The length check stops a longer text from silently
// wrapping the 16-bit prefix.
void putString(std::string& out, std::string_view text) {
    if (text.size() > 0xFFFF) {
        throw std::invalid_argument("MQTT string longer than 65535 bytes");
    }
    putU16(out, static_cast<std::uint16_t>(text.size()));
    out.append(text);
}

// Builds the whole packet: the header byte, the remaining length of the body, then the body
// itself.
std::string packet(std::uint8_t header, const std::string& body) {
    std::string out(1, static_cast<char>(header));
    putLength(out, body.size());
    out += body;
    return out;
}

// Reads the fields of a body in order; running past its end is a protocol error.
class BodyReader {
  public:
    // Holds only a view of the body, so the body must outlive the reader. pos_ only moves forward.
    explicit BodyReader(std::string_view body) : body_(body) {}

    std::uint8_t u8() {
        need(1);
        return static_cast<std::uint8_t>(body_[pos_++]);
    }
    std::uint16_t u16() {
        need(2);
        const auto high = static_cast<std::uint8_t>(body_[pos_]);
        const auto low = static_cast<std::uint8_t>(body_[pos_ + 1]);
        pos_ += 2;
        return static_cast<std::uint16_t>(high << 8 | low);
    }
    // Reads a two-byte length followed by that many bytes, and rejects any text that contains a
    // NUL byte.
    std::string string() {
        const std::size_t length = u16();
        need(length);
        std::string text(body_.substr(pos_, length));
        pos_ += length;
        if (text.find('\0') != std::string::npos) {
            throw ProtocolError("string holds U+0000");
        }
        return text;
    }
    // Has the same layout as string() but accepts any bytes. decodeConnect reads the will message
    // and the password with it.
    std::string binary() {
        const std::size_t length = u16();
        need(length);
        std::string bytes(body_.substr(pos_, length));
        pos_ += length;
        return bytes;
    }
    // Takes everything left in the body. This is how the PUBLISH payload is read, because its
    // length is only implied by the remaining length.
    std::string rest() {
        std::string bytes(body_.substr(pos_));
        pos_ = body_.size();
        return bytes;
    }
    bool done() const { return pos_ == body_.size(); }
    // what names the packet in the error text. Decoders call this last, so that trailing bytes
    // after the expected fields are rejected.
    void end(const char* what) const {
        if (!done()) {
            throw ProtocolError(std::string(what) + " longer than its fields");
        }
    }

  private:
    void need(std::size_t n) const {
        // pos_ never passes body_.size(), so this subtraction cannot wrap.
        if (body_.size() - pos_ < n) {
            throw ProtocolError("packet shorter than its fields");
        }
    }

    std::string_view body_;
    std::size_t pos_ = 0;
};

// The low four bits of the header are the fixed flags. Most packet types require 0 there; PUBREL,
// SUBSCRIBE and UNSUBSCRIBE require 0x02.
void checkFlags(std::uint8_t header, std::uint8_t expected, const char* what) {
    if ((header & 0x0F) != expected) {
        throw ProtocolError(std::string(what) + " with reserved flags set wrong");
    }
}

void checkQos(int qos) {
    if (qos < 0 || qos > 2) {
        throw ProtocolError("QoS 3");
    }
}

// Reads the fields in the order the connect flags announce them: client id, then the will topic
// and message, then the user name, then the password. Flag errors are raised before any of these
// fields is read.
Connect decodeConnect(BodyReader& in) {
    Connect c;
    c.protocolName = in.string();
    c.protocolLevel = in.u8();
    const std::uint8_t flags = in.u8();
    if ((flags & 0x01) != 0) {
        throw ProtocolError("CONNECT reserved flag set");
    }
    c.cleanSession = (flags & 0x02) != 0;
    const bool willFlag = (flags & 0x04) != 0;
    // Bits 3 and 4 hold the will QoS. For example, flags 0x2C give a will flag, QoS 1 and retain.
    const int willQos = (flags >> 3) & 0x03;
    const bool willRetain = (flags & 0x20) != 0;
    const bool hasPassword = (flags & 0x40) != 0;
    const bool hasUser = (flags & 0x80) != 0;
    if (!willFlag && (willQos != 0 || willRetain)) {
        throw ProtocolError("CONNECT will QoS or retain without a will");
    }
    checkQos(willQos);
    if (hasPassword && !hasUser) {
        throw ProtocolError("CONNECT password without user name");
    }
    c.keepAlive = in.u16();
    c.clientId = in.string();
    if (willFlag) {
        Will w;
        w.topic = in.string();
        w.message = in.binary();
        w.qos = willQos;
        w.retain = willRetain;
        if (!validTopicName(w.topic)) {
            throw ProtocolError("CONNECT will topic not a topic name");
        }
        c.will = std::move(w);
    }
    if (hasUser) {
        c.user = in.string();
    }
    if (hasPassword) {
        c.password = in.binary();
    }
    in.end("CONNECT");
    return c;
}

// DUP, QoS and RETAIN come from the low four header bits. For example, header 0x3B gives DUP, QoS
// 1 and RETAIN.
Publish decodePublish(std::uint8_t header, BodyReader& in) {
    Publish p;
    p.dup = (header & 0x08) != 0;
    p.qos = (header >> 1) & 0x03;
    p.retain = (header & 0x01) != 0;
    checkQos(p.qos);
    if (p.qos == 0 && p.dup) {
        throw ProtocolError("PUBLISH QoS 0 with DUP");
    }
    p.topic = in.string();
    if (!validTopicName(p.topic)) {
        throw ProtocolError("PUBLISH topic not a topic name");
    }
    // Only QoS 1 and 2 messages carry a packet identifier, and zero is not allowed as one. Without
    // an identifier the payload starts right after the topic.
    if (p.qos > 0) {
        p.packetId = in.u16();
        if (p.packetId == 0) {
            throw ProtocolError("PUBLISH packet identifier 0");
        }
    }
    p.payload = in.rest();
    return p;
}

// Reads the two-byte packet identifier that every acknowledged packet starts with, and rejects
// zero.
std::uint16_t packetIdOf(BodyReader& in, const char* what) {
    const std::uint16_t id = in.u16();
    if (id == 0) {
        throw ProtocolError(std::string(what) + " packet identifier 0");
    }
    return id;
}

} // namespace

// The index is the enum value, and index 0 is unused. Any value past DISCONNECT, such as 15, also
// gives "RESERVED".
const char* packetName(PacketType type) {
    static constexpr std::array<const char*, 15> names = {
        "RESERVED",    "CONNECT",  "CONNACK", "PUBLISH",   "PUBACK",
        "PUBREC",      "PUBREL",   "PUBCOMP", "SUBSCRIBE", "SUBACK",
        "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP",  "DISCONNECT"};
    const auto i = static_cast<std::size_t>(type);
    return i < names.size() ? names[i] : "RESERVED";
}

const char* qosName(int qos) {
    switch (qos) {
    case 0:
        return "AT_MOST_ONCE";
    case 1:
        return "AT_LEAST_ONCE";
    case 2:
        return "EXACTLY_ONCE";
    default:
        return "FAILURE";
    }
}

// Ack and Bare hold several packet types each, so for those the type is taken from the stored
// field rather than from the alternative.
PacketType typeOf(const Packet& p) {
    struct Visitor {
        PacketType operator()(const Connect&) const { return PacketType::Connect; }
        PacketType operator()(const Connack&) const { return PacketType::Connack; }
        PacketType operator()(const Publish&) const { return PacketType::Publish; }
        PacketType operator()(const Ack& a) const { return a.type; }
        PacketType operator()(const Subscribe&) const { return PacketType::Subscribe; }
        PacketType operator()(const Suback&) const { return PacketType::Suback; }
        PacketType operator()(const Unsubscribe&) const { return PacketType::Unsubscribe; }
        PacketType operator()(const Bare& b) const { return b.type; }
    };
    return std::visit(Visitor{}, p);
}

std::string encode(const Packet& p) {
    struct Visitor {
        std::string operator()(const Connect& c) const {
            std::string body;
            putString(body, c.protocolName);
            body.push_back(static_cast<char>(c.protocolLevel));
            // Sets bit 1 for a clean session. The will adds bit 2, its QoS shifted into bits 3 and
            // 4, and bit 5 for retain. The password sets bit 6 and the user sets bit 7.
            // decodeConnect reads the same layout.
            std::uint8_t flags = c.cleanSession ? 0x02 : 0;
            if (c.will) {
                flags |= static_cast<std::uint8_t>(0x04 | (c.will->qos << 3) |
                                                   (c.will->retain ? 0x20 : 0));
            }
            flags |= c.password ? 0x40 : 0;
            flags |= c.user ? 0x80 : 0;
            body.push_back(static_cast<char>(flags));
            putU16(body, static_cast<std::uint16_t>(c.keepAlive));
            putString(body, c.clientId);
            if (c.will) {
                putString(body, c.will->topic);
                // The will message and the password are written with a length prefix, the same
                // layout binary() reads back.
                putString(body, c.will->message);
            }
            if (c.user) {
                putString(body, *c.user);
            }
            if (c.password) {
                putString(body, *c.password);
            }
            return packet(0x10, body);
        }
        std::string operator()(const Connack& c) const {
            std::string body;
            body.push_back(c.sessionPresent ? 1 : 0);
            body.push_back(static_cast<char>(c.returnCode));
            return packet(0x20, body);
        }
        std::string operator()(const Publish& m) const {
            std::string body;
            putString(body, m.topic);
            if (m.qos > 0) {
                putU16(body, m.packetId);
            }
            body += m.payload;
            const auto header = static_cast<std::uint8_t>(0x30 | (m.dup ? 0x08 : 0) | (m.qos << 1) |
                                                          (m.retain ? 1 : 0));
            return packet(header, body);
        }
        std::string operator()(const Ack& a) const {
            std::string body;
            putU16(body, a.packetId);
            // PUBREL is the only acknowledgement whose reserved flags are 0x02. For example,
            // PUBREL gives header 0x62 and PUBACK gives 0x40.
            const std::uint8_t flags = a.type == PacketType::Pubrel ? 0x02 : 0;
            return packet(static_cast<std::uint8_t>(static_cast<int>(a.type) << 4 | flags), body);
        }
        std::string operator()(const Subscribe& s) const {
            std::string body;
            putU16(body, s.packetId);
            for (const auto& [filter, qos] : s.topics) {
                putString(body, filter);
                body.push_back(static_cast<char>(qos));
            }
            // 0x82 and 0xA2 carry the 0x02 reserved flags that decode checks for SUBSCRIBE and
            // UNSUBSCRIBE.
            return packet(0x82, body);
        }
        std::string operator()(const Suback& s) const {
            std::string body;
            putU16(body, s.packetId);
            for (const int code : s.codes) {
                body.push_back(static_cast<char>(code));
            }
            return packet(0x90, body);
        }
        std::string operator()(const Unsubscribe& u) const {
            std::string body;
            putU16(body, u.packetId);
            for (const auto& filter : u.topics) {
                putString(body, filter);
            }
            return packet(0xA2, body);
        }
        std::string operator()(const Bare& b) const {
            return packet(static_cast<std::uint8_t>(static_cast<int>(b.type) << 4), {});
        }
    };
    return std::visit(Visitor{}, p);
}

// The type is the top four bits of the header byte. Type 0 and type 15 match no case and reach the
// throw at the end.
Packet decode(std::uint8_t header, std::string_view body) {
    BodyReader in(body);
    const auto type = static_cast<PacketType>(header >> 4);
    switch (type) {
    case PacketType::Connect:
        checkFlags(header, 0, "CONNECT");
        return decodeConnect(in);
    case PacketType::Connack: {
        checkFlags(header, 0, "CONNACK");
        Connack c;
        const std::uint8_t flags = in.u8();
        if ((flags & 0xFE) != 0) {
            throw ProtocolError("CONNACK reserved flags set");
        }
        // Only bit 0 may be set, so this is the same as testing that bit.
        c.sessionPresent = flags == 1;
        c.returnCode = in.u8();
        in.end("CONNACK");
        return c;
    }
    case PacketType::Publish:
        return decodePublish(header, in);
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubrel:
    case PacketType::Pubcomp:
    // UNSUBACK has the same layout as the PUBLISH acknowledgements, so it decodes into an Ack with
    // its own type.
    case PacketType::Unsuback: {
        checkFlags(header, type == PacketType::Pubrel ? 0x02 : 0, packetName(type));
        Ack a{type, packetIdOf(in, packetName(type))};
        in.end(packetName(type));
        return a;
    }
    case PacketType::Subscribe: {
        checkFlags(header, 0x02, "SUBSCRIBE");
        Subscribe s;
        s.packetId = packetIdOf(in, "SUBSCRIBE");
        while (!in.done()) {
            std::string filter = in.string();
            const std::uint8_t qos = in.u8();
            // The whole options byte is compared, so any set reserved bit also makes the value
            // larger than 2.
            if (qos > 2) {
                throw ProtocolError("SUBSCRIBE requested QoS above 2 or reserved bits set");
            }
            s.topics.emplace_back(std::move(filter), qos);
        }
        if (s.topics.empty()) {
            throw ProtocolError("SUBSCRIBE without a topic filter");
        }
        return s;
    }
    case PacketType::Suback: {
        checkFlags(header, 0, "SUBACK");
        Suback s;
        s.packetId = packetIdOf(in, "SUBACK");
        while (!in.done()) {
            const int code = in.u8();
            // Each code must be a granted QoS of 0 to 2 or kSubscribeFailure (0x80).
            if (code > 2 && code != kSubscribeFailure) {
                throw ProtocolError("SUBACK return code not allowed");
            }
            s.codes.push_back(code);
        }
        return s;
    }
    case PacketType::Unsubscribe: {
        checkFlags(header, 0x02, "UNSUBSCRIBE");
        Unsubscribe u;
        u.packetId = packetIdOf(in, "UNSUBSCRIBE");
        while (!in.done()) {
            u.topics.push_back(in.string());
        }
        if (u.topics.empty()) {
            throw ProtocolError("UNSUBSCRIBE without a topic filter");
        }
        return u;
    }
    case PacketType::Pingreq:
    case PacketType::Pingresp:
    case PacketType::Disconnect:
        checkFlags(header, 0, packetName(type));
        in.end(packetName(type));
        return Bare{type};
    }
    throw ProtocolError("reserved packet type " + std::to_string(header >> 4));
}

// Decodes from the front of buffer_ and leaves the buffer untouched until a whole packet is there.
// It returns nothing when the length bytes or the body are still incomplete.
std::optional<Packet> PacketReader::next() {
    if (buffer_.empty()) {
        return std::nullopt;
    }
    std::size_t length = 0;
    std::size_t multiplier = 1;
    std::size_t pos = 1;
    for (;;) {
        // pos counts the header byte, so a continuation bit on the fourth length byte leads here
        // once pos reaches 5.
        if (pos > kMaxLengthBytes) {
            throw ProtocolError("remaining length longer than four bytes");
        }
        if (pos >= buffer_.size()) {
            return std::nullopt;
        }
        const auto byte = static_cast<std::uint8_t>(buffer_[pos++]);
        // Adds up 7-bit digits, least significant first. For example, 0xC1 0x02 gives 65 + 2 × 128
        // = 321.
        length += (byte & 0x7F) * multiplier;
        multiplier *= 128;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    // This is checked before the body has arrived, so an oversized packet is refused without
    // waiting for its bytes.
    if (length > maxPacket_) {
        throw ProtocolError("packet of " + std::to_string(length) + " bytes above the limit of " +
                            std::to_string(maxPacket_));
    }
    if (buffer_.size() - pos < length) {
        return std::nullopt;
    }
    const auto header = static_cast<std::uint8_t>(buffer_[0]);
    Packet p = decode(header, std::string_view(buffer_).substr(pos, length));
    // The bytes are erased only after decode succeeds. If decode throws, the packet stays in the
    // buffer.
    buffer_.erase(0, pos + length);
    return p;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out.append(text);
    out += '"';
    return out;
}

std::string credentialsLine(std::string_view user, std::string_view password) {
    // Only an empty password shows as it is; any other password shows as three stars.
    return "Username " + quoted(user) + " Password " + quoted(password.empty() ? "" : "***");
}

// A topic name must be non-empty and contain no wildcards and no NUL.
bool validTopicName(std::string_view topic) {
    return !topic.empty() && topic.find_first_of("+#") == std::string_view::npos &&
           topic.find('\0') == std::string_view::npos;
}

// Checks one level at a time. A level containing '+' or '#' must be only that character, and "#"
// must be the last level. For example, "a/+/b" and "a/#" pass, while "a+/b" and "a/#/b" fail.
// Empty levels, as in "a//b", are allowed.
bool validTopicFilter(std::string_view filter) {
    if (filter.empty() || filter.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = filter.find('/', start);
        const std::string_view level = filter.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (level.find_first_of("+#") != std::string_view::npos && level.size() != 1) {
            return false;
        }
        if (level == "#" && end != std::string_view::npos) {
            return false; // '#' only as the last level
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool topicMatches(std::string_view filter, std::string_view topic) {
    // A topic starting with '$' is never matched by a filter whose first character is a wildcard.
    // For example, "#" does not match "$SYS/x".
    if (!topic.empty() && topic.front() == '$' && !filter.empty() &&
        (filter.front() == '+' || filter.front() == '#')) {
        return false;
    }
    std::size_t f = 0;
    std::size_t t = 0;
    for (;;) {
        // When there is no further '/', find gives npos, so min clamps the end of the level to the
        // string's size.
        const std::size_t fEnd = std::min(filter.find('/', f), filter.size());
        const std::string_view fLevel = filter.substr(f, fEnd - f);
        if (fLevel == "#") {
            return true; // matches the parent level too ("a/#" matches "a")
        }
        if (t > topic.size()) {
            return false;
        }
        const std::size_t tEnd = std::min(topic.find('/', t), topic.size());
        // "+" accepts any single level, including an empty one. For example, "a/+" matches "a/".
        if (fLevel != "+" && fLevel != topic.substr(t, tEnd - t)) {
            return false;
        }
        const bool fLast = fEnd == filter.size();
        const bool tLast = tEnd == topic.size();
        if (fLast || tLast) {
            if (fLast && tLast) {
                return true;
            }
            // "a/#" against "a": the filter goes on with "#" alone.
            return tLast && filter.substr(fEnd + 1) == "#";
        }
        f = fEnd + 1;
        t = tEnd + 1;
    }
}

} // namespace devctl::mqtt
