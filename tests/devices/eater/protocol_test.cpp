#include "devices/eater/protocol.h"
#include "support/hex_bytes.h"

#include <gtest/gtest.h>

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

struct FrameCase {
    const char* bytes;
    std::optional<LinkNotice> notice;
};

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
    {"BA 04 10 01 11 00", std::nullopt},
    // Bytes before the first 0xBA are skipped; only the first frame of a chunk counts.
    {"00 7F BA 03 11 01 12 BA 03 10 01 11", LinkNotice{"BinFullErr", "1"}},
    // Bytes beyond the chunk count as 0: "BA 05 02 00 2C" is a count of 44.
    {"BA 05 02 00 2C", LinkNotice{"DepozitStart", "44"}},
    {"BA 03 10 01", std::nullopt},
    // No 0xBA, or 0xBA as the last byte: nothing.
    {"01 02 03", std::nullopt},
    {"03 10 01 BA", std::nullopt},
    {"", std::nullopt},
};

TEST(EaterFrames, EachFrameOfTheTableGivesItsNotice) {
    for (const FrameCase& c : kFrames) {
        EXPECT_EQ(noticeOf(bytesOf(c.bytes)), c.notice) << c.bytes;
    }
}

TEST(EaterFrames, OnlyTheFirst1024BytesOfAChunkAreSearched) {
    const std::string frame = bytesOf("BA 03 11 01 12");
    EXPECT_EQ(noticeOf(std::string(1019, '\0') + frame), (LinkNotice{"BinFullErr", "1"}));
    EXPECT_EQ(noticeOf(std::string(1024, '\0') + frame), std::nullopt);
    // A frame cut by the limit reads its missing bytes as 0.
    EXPECT_EQ(noticeOf(std::string(1020, '\0') + frame), std::nullopt);
}

TEST(EaterFrames, TheSimulatorsFramesCarryLengthAndCheckByte) {
    EXPECT_EQ(countFrame(0x00, 300), bytesOf("BA 05 02 00 2C 01 2F"));
    EXPECT_EQ(countFrame(0x01, 0xFFFF), bytesOf("BA 05 02 01 FF FF 01"));
    EXPECT_EQ(frameOf(bytesOf("10 01")), bytesOf("BA 03 10 01 11"));
    EXPECT_EQ(frameOf(bytesOf("01")), bytesOf("BA 02 01 01"));
}

} // namespace
} // namespace devctl::eater
