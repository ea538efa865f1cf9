#pragma once

// MQTT 3.1.1 control packets: one writer and one reader shared by the broker, the client, the
// simulated devices, the tests and the fuzz targets. Qt-free; bytes are std::string.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace devctl::mqtt {

enum class PacketType : std::uint8_t {
    Connect = 1,
    Connack,
    Publish,
    Puback,
    Pubrec,
    Pubrel,
    Pubcomp,
    Subscribe,
    Suback,
    Unsubscribe,
    Unsuback,
    Pingreq,
    Pingresp,
    Disconnect,
};

// "CONNECT", "PUBLISH", ... as the broker and client events name them.
const char* packetName(PacketType type);
// "AT_MOST_ONCE", "AT_LEAST_ONCE", "EXACTLY_ONCE"; "FAILURE" for 0x80 in a SUBACK.
const char* qosName(int qos);

// A packet that breaks the protocol: the connection that sent it is closed.
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Will {
    std::string topic;
    std::string message;
    int qos = 0;
    bool retain = false;
    bool operator==(const Will&) const = default;
};

struct Connect {
    std::string protocolName = "MQTT";
    int protocolLevel = 4;
    std::string clientId;
    bool cleanSession = true;
    int keepAlive = 0; // seconds; 0 switches the check off
    std::optional<Will> will;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool operator==(const Connect&) const = default;
};

// CONNACK return codes.
enum ConnackCode : int {
    kAccepted = 0,
    kBadProtocolVersion = 1,
    kIdentifierRejected = 2,
    kServerUnavailable = 3,
    kBadUserOrPassword = 4,
    kNotAuthorised = 5,
};

struct Connack {
    bool sessionPresent = false;
    int returnCode = kAccepted;
    bool operator==(const Connack&) const = default;
};

struct Publish {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    bool dup = false;
    std::uint16_t packetId = 0; // QoS 1 and 2 only
    bool operator==(const Publish&) const = default;
};

// PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK: a type and a packet identifier.
struct Ack {
    PacketType type = PacketType::Puback;
    std::uint16_t packetId = 0;
    bool operator==(const Ack&) const = default;
};

struct Subscribe {
    std::uint16_t packetId = 0;
    std::vector<std::pair<std::string, int>> topics; // filter and requested QoS
    bool operator==(const Subscribe&) const = default;
};

inline constexpr int kSubscribeFailure = 0x80;

struct Suback {
    std::uint16_t packetId = 0;
    std::vector<int> codes; // granted QoS or kSubscribeFailure
    bool operator==(const Suback&) const = default;
};

struct Unsubscribe {
    std::uint16_t packetId = 0;
    std::vector<std::string> topics;
    bool operator==(const Unsubscribe&) const = default;
};

// PINGREQ, PINGRESP and DISCONNECT: a type alone.
struct Bare {
    PacketType type = PacketType::Pingreq;
    bool operator==(const Bare&) const = default;
};

using Packet = std::variant<Connect, Connack, Publish, Ack, Subscribe, Suback, Unsubscribe, Bare>;

PacketType typeOf(const Packet& packet);

// The packet's bytes: fixed header, remaining length, variable header and payload.
std::string encode(const Packet& packet);

// Reads one packet from its first byte and its body (what the remaining length covers). Throws
// ProtocolError on anything MQTT 3.1.1 does not allow.
Packet decode(std::uint8_t header, std::string_view body);

// Cuts a byte stream into packets. A remaining length above the limit, or one that takes more
// than four bytes, is a ProtocolError before any of the body is kept.
class PacketReader {
  public:
    explicit PacketReader(std::size_t maxPacket) : maxPacket_(maxPacket) {}

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole packet, or nothing while it is incomplete.
    std::optional<Packet> next();
    std::size_t buffered() const { return buffer_.size(); }

  private:
    std::size_t maxPacket_;
    std::string buffer_;
};

// The listings' texts: a text in double quotes, and the credentials line ("Username "..."
// Password "..."") in which a password never shows (an empty one shows as empty, any other as
// stars).
std::string quoted(std::string_view text);
std::string credentialsLine(std::string_view user, std::string_view password);

// Topic names and filters (MQTT 3.1.1 section 4.7).
bool validTopicName(std::string_view topic);
bool validTopicFilter(std::string_view filter);
// Whether a filter matches a topic name; '#' and '+' at the first level never match a topic
// beginning with '$'.
bool topicMatches(std::string_view filter, std::string_view topic);

} // namespace devctl::mqtt
