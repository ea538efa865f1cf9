/*
 * Checks the MQTT codec against the protocol rules. Every packet kind must encode and read back
 * unchanged, even when fed one byte at a time. The remaining length must grow to several bytes for
 * a large body. Malformed input must raise ProtocolError from next. Topic filters must match and
 * validate as MQTT defines them.
 */
#include "messaging/mqtt/codec.h"

#include <gtest/gtest.h>

namespace devctl::mqtt {
namespace {

TEST(MqttCodec, EveryPacketReadsBackAsWritten) {
    // The list covers optional will, user and password both present and absent. It also has a
    // binary payload with an embedded zero byte, an empty payload, the highest packet id 65535, a
    // failed subscription code and each packet kind that has no body.
    const std::vector<Packet> packets = {
        Connect{"MQTT", 4, "SVR_0012ABCD", true, 10,
                Will{"GROUP/DVES", "mqtt_ctrl_offline", 2, false}, "admin", "qzeb5871"},
        Connect{"MQTT", 4, "dev", false, 0, std::nullopt, std::nullopt, std::nullopt},
        Connack{true, kAccepted},
        Connack{false, kNotAuthorised},
        Publish{"DVES/0A0B0C0D", std::string("\xEB\xEB\xEB\xEB\x00\x01", 6), 2, true, true, 7},
        Publish{"a/b", "", 0, false, false, 0},
        Ack{PacketType::Puback, 1},
        Ack{PacketType::Pubrec, 2},
        Ack{PacketType::Pubrel, 3},
        Ack{PacketType::Pubcomp, 65535},
        Ack{PacketType::Unsuback, 9},
        Subscribe{4, {{"SVR/DATA/#", 1}, {"SVR/SETUP", 2}}},
        Suback{4, {1, kSubscribeFailure}},
        Unsubscribe{5, {"SVR/DATA/#"}},
        Bare{PacketType::Pingreq},
        Bare{PacketType::Pingresp},
        Bare{PacketType::Disconnect},
    };
    for (const auto& p : packets) {
        // A fresh 1024-byte reader per packet keeps leftover bytes from one case out of the next.
        PacketReader reader(1024);
        const std::string bytes = encode(p);
        // Byte by byte: nothing comes out before the last byte.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            reader.feed(bytes.substr(i, 1));
            ASSERT_FALSE(reader.next()) << packetName(typeOf(p));
        }
        reader.feed(bytes.substr(bytes.size() - 1));
        const auto back = reader.next();
        ASSERT_TRUE(back) << packetName(typeOf(p));
        EXPECT_EQ(*back, p) << packetName(typeOf(p));
        // After the one packet is taken nothing may stay buffered, so the reader consumed exactly
        // the encoded length.
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(MqttCodec, RemainingLengthTakesUpToFourBytes) {
    // The remaining length is 2 length bytes plus 1 topic byte plus 200000 payload bytes, 200003
    // in all, with no packet id at QoS 0. At seven bits per byte that takes three length bytes
    // after the header byte. The reader's limit is raised to 300000 so the size itself is allowed.
    Publish big{"t", std::string(200000, 'x'), 0, false, false, 0};
    const std::string bytes = encode(big);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x30\xC3\x9A\x0C", 4)); // 200003 bytes
    PacketReader reader(300000);
    reader.feed(bytes);
    EXPECT_EQ(reader.next(), Packet(big));
}

TEST(MqttCodec, ProtocolFaultsAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"reserved type 0", std::string("\x00\x00", 2)},
        {"reserved type 15", std::string("\xF0\x00", 2)},
        {"five length bytes", std::string("\x30\x80\x80\x80\x80\x01", 6)},
        {"above the limit", std::string("\x30\x81\x08", 3)}, // 1025
        {"SUBSCRIBE flags 0", std::string("\x80\x06\x00\x01\x00\x01\x61\x00", 8)},
        {"SUBSCRIBE empty", std::string("\x82\x02\x00\x01", 4)},
        {"SUBSCRIBE QoS 3", std::string("\x82\x06\x00\x01\x00\x01\x61\x03", 8)},
        {"PUBLISH QoS 3", std::string("\x36\x04\x00\x01\x61\x00", 6)},
        {"PUBLISH wildcard", std::string("\x30\x03\x00\x01#", 5)},
        {"PUBLISH id 0", std::string("\x32\x05\x00\x01\x61\x00\x00", 7)},
        {"PUBREL flags 0", std::string("\x60\x02\x00\x01", 4)},
        {"CONNECT reserved", std::string("\x10\x0C\x00\x04MQTT\x04\x01\x00\x0A\x00\x00", 14)},
        {"CONNECT password alone",
         std::string("\x10\x0E\x00\x04MQTT\x04\x40\x00\x0A\x00\x00\x00\x00", 16)},
        {"CONNECT string past end",
         std::string("\x10\x0C\x00\x04MQTT\x04\x02\x00\x0A\x00\x09", 14)},
        {"PINGREQ with a body", std::string("\xC0\x01\x00", 3)},
        {"U+0000 in a topic", std::string("\x30\x04\x00\x02\x61\x00", 6)},
    };
    for (const auto& c : cases) {
        // The 1024-byte limit here is what makes the declared length 1025 in the "above the limit"
        // case too long. Each bad input must throw rather than return no packet.
        PacketReader reader(1024);
        reader.feed(c.bytes);
        EXPECT_THROW(reader.next(), ProtocolError) << c.what;
    }
}

TEST(MqttCodec, TopicFiltersMatchAsMqttSays) {
    struct Case {
        const char* filter;
        const char* topic;
        bool match;
    };
    // A filter starting with a wildcard never matches a topic beginning with $. A trailing # also
    // matches its parent level. A + matches an empty level, so "/+" and "+/+" match "/x" while "+"
    // does not, since "/x" has two levels.
    const std::vector<Case> cases = {
        {"SVR/DATA/#", "SVR/DATA/0A0B0C0D", true},
        {"SVR/DATA/#", "SVR/DATA", true},
        {"SVR/DATA/#", "SVR/DATA2/x", false},
        {"#", "a/b/c", true},
        {"#", "$SYS/x", false},
        {"+/x", "$SYS/x", false},
        {"$SYS/#", "$SYS/x", true},
        {"a/+/c", "a/b/c", true},
        {"a/+/c", "a/c", false},
        {"+", "/x", false},
        {"/+", "/x", true},
        {"+/+", "/x", true},
        {"a/b", "a/b/c", false},
        {"a/b/c", "a/b", false},
        {"DVES/+", "DVES/0A0B0C0D", true},
        {"a/+", "a/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(topicMatches(c.filter, c.topic), c.match) << c.filter << " " << c.topic;
    }
    // A # must stand alone as the last level, a + must fill its whole level, and an empty filter
    // is invalid.
    for (const char* bad : {"a/#/b", "a#", "a/b+", ""}) {
        EXPECT_FALSE(validTopicFilter(bad)) << bad;
    }
}

} // namespace
} // namespace devctl::mqtt
