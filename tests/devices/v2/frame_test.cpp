/*
 * Checks the V2 frame layer: 64-byte frames that open with two 0xEC sync bytes and end in a CRC-32
 * of their first 60 bytes, the names of channel numbers, a byte-wise assembler, a bounded queue
 * that gives each entry a status as it arrives and yields entries in arrival order, and the echo
 * reply built from a dequeued request.
 */
#include "core/codec.h"
#include "devices/v2/frame.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::v2 {
namespace {

// Only the device address and the payload byte vary; the first address, the set request flag and
// the zero fourth field are the same in every frame.
std::string frameFor(std::uint32_t device, std::uint8_t payload = 0) {
    return makeFrame({0x11223344, device, true, 0, payload});
}

TEST(V2Crc, IsTheStandardCrc32) {
    // The standard CRC-32 check value for the nine ASCII digits; an empty input yields 0.
    EXPECT_EQ(crc32("123456789"), 0xCBF43926U);
    EXPECT_EQ(crc32(""), 0U);
}

TEST(V2Crc, AFramePassesWhenItsLastFourBytesAreTheCrcMostSignificantFirst) {
    std::string f = frameFor(0xA1B2C3D4);
    // The CRC covers bytes 0 to 59 and fills bytes 60 to 63, most significant byte first.
    const std::uint32_t crc = crc32(std::string_view(f).substr(0, 60));
    EXPECT_EQ(static_cast<std::uint8_t>(f[60]), crc >> 24);
    EXPECT_EQ(static_cast<std::uint8_t>(f[63]), crc & 0xFFU);
    EXPECT_TRUE(crcPasses(f));
    // One changed byte inside the covered range fails the check, and so does a 63-byte input.
    f[30] = 1;
    EXPECT_FALSE(crcPasses(f));
    EXPECT_FALSE(crcPasses(f.substr(0, 63)));
}

TEST(V2Channels, NamesByNumber) {
    // Numbers without a COM or TCP name, here 0, 7 and 12, fall back to UN- followed by the
    // number.
    const std::vector<std::pair<int, const char*>> cases = {
        {1, "COM_1"}, {5, "COM_5"},     {6, "COM_6"},     {7, "UN-7"},   {8, "TCP_1"},
        {9, "TCP_2"}, {10, "TCP_WIFI"}, {11, "TCP_GPRS"}, {12, "UN-12"}, {0, "UN-0"},
    };
    for (const auto& [channel, name] : cases) {
        EXPECT_EQ(channelName(channel), name) << channel;
    }
}

// Feeds the bytes one at a time and keeps each frame that feed completes; a frame still being
// collected at the end stays inside the assembler.
std::vector<std::string> assemble(FrameAssembler& a, const std::string& bytes) {
    std::vector<std::string> frames;
    for (const char b : bytes) {
        if (auto f = a.feed(static_cast<std::uint8_t>(b))) {
            frames.push_back(*f);
        }
    }
    return frames;
}

TEST(V2Assembly, SkipsBytesBeforeTwoSyncBytesAndTakesTheNext62) {
    const std::string f = frameFor(0x01020304);
    FrameAssembler a;
    // A lone 0xEC followed by another byte is no sync, so the three leading bytes are skipped; the
    // trailing 10 bytes begin a frame that never completes.
    const auto frames = assemble(a, "\x01\xEC\x02" + f + f.substr(0, 10));
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], f);
    // reset drops those 10 bytes, so the headless rest of a frame is skipped and only the whole
    // frame after it comes out.
    a.reset();
    EXPECT_EQ(assemble(a, f.substr(10) + f), std::vector<std::string>{f});
}

TEST(V2Assembly, AThirdSyncByteIsTheFirstDataByte) {
    FrameAssembler a;
    // Once two sync bytes are seen, the next 62 bytes are data whatever their value, so a third
    // 0xEC does not restart the frame.
    const std::string data(62, '\xEC');
    const auto frames = assemble(a, "\xEC\xEC" + data);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], std::string(64, '\xEC'));
}

// Statuses are compared in dequeue order: an identical copy becomes a duplicate while the first
// keeps its status, a newer frame from the same device supersedes the earlier one, and a broken
// CRC counts only when the source asks for checking.
TEST(V2Queue, MarksDuplicatesSupersededAndCrcFailures) {
    std::string broken = frameFor(0x0000000C, 1);
    broken[40] = 7;
    const struct {
        const char* what;
        std::vector<std::string> frames;
        bool verify;
        std::vector<int> statuses; // of the entries as dequeued
    } cases[] = {
        {"duplicate", {frameFor(0xA), frameFor(0xA)}, false, {kToAnswer, kDuplicate}},
        {"same device, new frame",
         {frameFor(0xA, 1), frameFor(0xA, 2)},
         false,
         {kSuperseded, kToAnswer}},
        {"other devices", {frameFor(0xA), frameFor(0xB)}, false, {kToAnswer, kToAnswer}},
        {"crc checked", {broken}, true, {kCrcFailure}},
        {"crc not checked (kind-5 slots)", {broken}, false, {kToAnswer}},
        {"duplicate keeps the original",
         {frameFor(0xA), frameFor(0xB), frameFor(0xA)},
         false,
         {kToAnswer, kToAnswer, kDuplicate}},
    };
    for (const auto& c : cases) {
        FrameQueue q;
        for (const auto& f : c.frames) {
            q.enqueue(f, Source{5, 0, c.verify, 5});
        }
        std::vector<int> statuses;
        while (const auto e = q.dequeue()) {
            statuses.push_back(e->status());
            EXPECT_EQ(e->channel(), 5);
            EXPECT_EQ(e->version(), 5);
            EXPECT_EQ(e->length(), 64);
        }
        EXPECT_EQ(statuses, c.statuses) << c.what;
    }
}

TEST(V2Queue, KeepsTheNetworkHandle) {
    FrameQueue q;
    q.enqueue(frameFor(1), Source{kGprs, 0xDEADBEEF, true, 5});
    EXPECT_EQ(q.dequeue()->handle(), 0xDEADBEEFU);
}

// Capacity is 1023 pending entries: the next enqueue reports Full and leaves the count unchanged,
// and one dequeue frees a place again.
TEST(V2Queue, Holds1023PendingEntriesAndRefusesTheNext) {
    FrameQueue q;
    for (std::uint32_t i = 0; i < 1023; ++i) {
        ASSERT_EQ(q.enqueue(frameFor(i), Source{5}), FrameQueue::Outcome::Accepted) << i;
    }
    EXPECT_EQ(q.pending(), 1023U);
    EXPECT_EQ(q.enqueue(frameFor(5000), Source{5}), FrameQueue::Outcome::Full);
    EXPECT_EQ(q.pending(), 1023U);
    const auto first = q.dequeue();
    EXPECT_EQ(first->frame(), frameFor(0));
    EXPECT_EQ(q.enqueue(frameFor(5000), Source{5}), FrameQueue::Outcome::Accepted);
    // Around the ring: the entries come out in the order they went in.
    std::uint32_t expected = 1;
    while (const auto e = q.dequeue()) {
        // The frame enqueued after the ring wrapped comes out last, as the 1023rd entry of this
        // loop.
        EXPECT_EQ(e->frame(), frameFor(expected == 1023 ? 5000 : expected));
        ++expected;
    }
    EXPECT_EQ(expected, 1024U);
}

// The reply swaps the two addresses in bytes 4 to 11, clears the request flag in byte 17, keeps
// payload byte 29, zeroes the other bytes up to 59, and carries bytes 60 to 63 over unchanged from
// the request.
TEST(V2Reply, EchoSwapsTheAddressesClearsTheRequestFlagAndKeepsTheCrcBytes) {
    const std::string request = makeFrame({0x11223344, 0xA1B2C3D4, true, 0, 0x5A});
    FrameQueue q;
    q.enqueue(request, Source{5});
    const Entry reply = echoReply(*q.dequeue());
    const std::string hex = toHex(reply.frame());
    // Addresses swapped, flag byte 17 cleared, byte 29 as it came, zeros elsewhere.
    const std::string head = "ECEC0000"
                             "A1B2C3D4"
                             "11223344" +
                             std::string(2 * 17, '0') + "5A" + std::string(2 * 30, '0');
    EXPECT_EQ(hex.substr(0, 120), head);
    EXPECT_EQ(reply.frame().substr(60), std::string_view(request).substr(60));
    EXPECT_EQ(toHex(request.substr(16, 2)), "0001");
}

} // namespace
} // namespace devctl::v2
