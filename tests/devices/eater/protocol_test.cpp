/*
 * Checks the eater's wire frames: the fixed frames sent to it, the notice each received frame maps
 * to, the framer that cuts a chunked byte stream into frames, and the builders that make frames. A
 * frame is 0xBA, a length byte counting the bytes after it, the payload, and a check byte that is
 * the payload's sum modulo 256. In BA 05 02 01 FF FF 01, for example, 02+01+FF+FF = 0x201, which
 * gives 01. The framer is fed chunks with their arrival times, so a frame's start can be given up
 * when no more bytes come in time.
 */
#include "devices/eater/protocol.h"
#include "support/hex_bytes.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace devctl::eater {
namespace {

using test::bytesOf;

TEST(EaterFrames, OutFramesAreTheTableBytes) {
    EXPECT_EQ(outBytes(Command::Enable), bytesOf("BA 03 01 01 02"));
    EXPECT_EQ(outBytes(Command::Disable), bytesOf("BA 03 01 00 01"));
    EXPECT_EQ(outBytes(Command::Clear), bytesOf("BA 02 03 03"));
    EXPECT_STREQ(outFrame(Command::Enable).logPrefix, "Send Eater Enable:");
    EXPECT_STREQ(outFrame(Command::Disable).logPrefix, "Send Eater Disable:");
    EXPECT_STREQ(outFrame(Command::Clear).logPrefix, "Send Eater Clear:");
}

// An empty `notice` means the frame is recognised but reported to nobody, or is not an eater frame
// at all.
struct FrameCase {
    const char* bytes;
    std::optional<LinkNotice> notice;
};

// Counts are read low byte first: 2C 01 is 300, 07 00 is 7 and FF FF is 65535. Subtype 02 gives no
// notice and 03 gives a paper error.
const FrameCase kFrames[] = {
    {"BA 02 01 01", std::nullopt},
    {"BA 02 03 03", std::nullopt},
    {"BA 03 10 01 11", LinkNotice{"EaterPaperErr", "1"}},
    {"BA 03 10 00 10", LinkNotice{"EaterPaperErr", "0"}},
    {"BA 03 11 01 12", LinkNotice{"BinFullErr", "1"}},
    {"BA 03 11 00 11", LinkNotice{"BinFullErr", "0"}},
    {"BA 05 02 00 2C 01 2F", LinkNotice{"DepozitStart", "300"}},
    {"BA 05 02 01 07 00 0A", LinkNotice{"DepozitStart", "7"}},
    {"BA 05 02 01 FF FF 01", LinkNotice{"DepozitStart", "65535"}},
    {"BA 05 02 02 05 00 09", std::nullopt},
    {"BA 05 02 03 05 00 0A", LinkNotice{"EaterPaperErr", "1"}},
    // The count frames match on their first four bytes: the check byte is not looked at.
    {"BA 05 02 00 2C 01 00", LinkNotice{"DepozitStart", "300"}},
    // The short frames must match whole.
    {"BA 03 10 01 12", std::nullopt},
    {"BA 03 12 01 13", std::nullopt},
};

TEST(EaterFrames, EachFrameOfTheTableGivesItsNotice) {
    for (const FrameCase& c : kFrames) {
        EXPECT_EQ(noticeOf(bytesOf(c.bytes)), c.notice) << c.bytes;
    }
}

// `skipped` totals the bytes that belong to no frame over all chunks; `pending` is what the framer
// still holds after the last one.
struct StreamCase {
    const char* name;
    std::vector<std::pair<const char*, std::int64_t>> chunks; // bytes and the time they came
    std::vector<const char*> frames;
    std::size_t skipped;
    std::size_t pending;
};

// A trailing "BA 03" stays pending as 2 bytes. The noise bytes 00 7F and 41 make 3 skipped. FF is
// no eater length, so "BA FF" is skipped as 2 bytes. A start left 201 ms is given up (4 bytes),
// while one continued at 200 ms is kept.
const StreamCase kStreams[] = {
    {"acknowledgement and count in one chunk",
     {{"BA 02 01 01 BA 05 02 01 FA 00 FD", 0}},
     {"BA 02 01 01", "BA 05 02 01 FA 00 FD"},
     0,
     0},
    {"a count split over three chunks",
     {{"BA", 0}, {"05 02 00", 5}, {"2C 01 2F BA 03", 10}},
     {"BA 05 02 00 2C 01 2F"},
     0,
     2},
    {"bytes before a frame and between frames",
     {{"00 7F BA 03 11 01 12 41 BA 02 03 03", 0}},
     {"BA 03 11 01 12", "BA 02 03 03"},
     3,
     0},
    {"a 0xBA whose length is none of the eater's",
     {{"BA FF BA 03 10 00 10", 0}},
     {"BA 03 10 00 10"},
     2,
     0},
    {"a beginning left alone is given up",
     {{"BA 05 02 00", 0}, {"BA 03 10 01 11", 201}},
     {"BA 03 10 01 11"},
     4,
     0},
    {"a beginning continued in time is kept",
     {{"BA 05 02 00", 0}, {"2C 01 2F", 200}},
     {"BA 05 02 00 2C 01 2F"},
     0,
     0},
    {"nothing but noise", {{"01 02 03", 0}, {"", 1}}, {}, 3, 0},
};

TEST(EaterFrames, TheStreamIsCutIntoEveryFrameItHolds) {
    for (const StreamCase& c : kStreams) {
        EaterFramer framer;
        std::vector<std::string> frames;
        std::size_t skipped = 0;
        for (const auto& [bytes, at] : c.chunks) {
            // Each chunk's time is passed along, so the timeout is judged against the time the
            // bytes came, not against any clock.
            const EaterFramer::Result r = framer.push(bytesOf(bytes), at);
            frames.insert(frames.end(), r.frames.begin(), r.frames.end());
            skipped += r.skipped;
        }
        std::vector<std::string> expected;
        for (const char* f : c.frames) {
            expected.push_back(bytesOf(f));
        }
        EXPECT_EQ(frames, expected) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
        EXPECT_EQ(framer.pending(), c.pending) << c.name;
    }
}

// countFrame takes the subtype and a 16-bit value and writes the value low byte first. Both
// builders add the length byte and the check byte themselves.
TEST(EaterFrames, TheSimulatorsFramesCarryLengthAndCheckByte) {
    EXPECT_EQ(countFrame(0x00, 300), bytesOf("BA 05 02 00 2C 01 2F"));
    EXPECT_EQ(countFrame(0x01, 0xFFFF), bytesOf("BA 05 02 01 FF FF 01"));
    EXPECT_EQ(frameOf(bytesOf("10 01")), bytesOf("BA 03 10 01 11"));
    EXPECT_EQ(frameOf(bytesOf("01")), bytesOf("BA 02 01 01"));
}

} // namespace
} // namespace devctl::eater
