// The STOMP frame codec: header escaping, content-length, heart-beats between frames, frames
// split over any number of reads, and every way a peer's bytes are refused.

#include "messaging/stomp/frame.h"

#include <cctype>
#include <gtest/gtest.h>

namespace devctl::stomp {
namespace {

using namespace std::string_literals;

// SEND headers are escaped, ':' as \c, backslash doubled, CR as \r and LF as \n, and
// content-length is appended: 2 for "hi". CONNECT headers are written raw, except that CR and LF
// are stripped from names and values. "pass\ncode" becomes passcode, and the header that turns
// into content-length once its CR is gone does not appear at all.
TEST(StompFrame, EscapesHeadersExceptInConnectFrames) {
    Frame send{"SEND", {{"destination", "/queue/a:b"}, {"note", "x\\y\r\nz"}}, "hi"};
    EXPECT_EQ(encodeFrame(send),
              "SEND\ndestination:/queue/a\\cb\nnote:x\\\\y\\r\\nz\ncontent-length:2\n\nhi\0"s);
    Frame connect{"CONNECT", {{"passcode", "a:b"}}, {}};
    EXPECT_EQ(encodeFrame(connect), "CONNECT\npasscode:a:b\n\n\0"s);
    // A line break in a raw header cannot add a header of its own.
    Frame injected{
        "CONNECT",
        {{"login", "guest\r\nhost:other"}, {"pass\ncode", "x\r"}, {"content-\rlength", "7"}},
        {}};
    EXPECT_EQ(encodeFrame(injected), "CONNECT\nlogin:guesthost:other\npasscode:x\n\n\0"s);
}

// The leading "\n" and "\r\n" and the trailing "\n" sit between frames and are counted as 3
// heartbeats. The body "x\0y" survives its inner NUL because the encoder wrote a content-length.
TEST(StompFrame, ReadsBackWhatItWritesFedByteByByte) {
    Frame sent{"MESSAGE", {{"destination", "/topic/LINK_00AF"}, {"odd", "a:b\\c\nd"}}, "x\0y"s};
    const std::string bytes = "\n\r\n" + encodeFrame(sent) + "\n";
    FrameReader reader(1024);
    std::vector<Frame> got;
    for (const char c : bytes) {
        // Each byte is fed on its own and next() is drained after every byte, so the reader has to
        // keep partial lines, escapes and bodies across feeds.
        reader.feed(std::string_view(&c, 1));
        while (auto f = reader.next()) {
            got.push_back(*f);
        }
    }
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].command, "MESSAGE");
    EXPECT_EQ(*got[0].header("odd"), "a:b\\c\nd");
    EXPECT_EQ(got[0].body, "x\0y"s);
    EXPECT_EQ(reader.heartbeats(), 3U);
    EXPECT_TRUE(reader.error().empty());
}

// One table row: the input, the bodies of the frames it should yield in order, and the expected
// start of the error text.
struct ReadCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> bodies; // of the frames read
    std::string error;               // the start of the refusal, empty when none
};

class StompFrameReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StompFrameReading, GivesFramesOrRefuses) {
    const ReadCase& c = GetParam();
    // The 64-byte limit is what the over-the-limit rows exceed with their 80 x characters.
    FrameReader reader(64);
    reader.feed(c.bytes);
    std::vector<std::string> bodies;
    while (auto f = reader.next()) {
        bodies.push_back(f->body);
    }
    EXPECT_EQ(bodies, c.bodies) << c.what;
    // Only the start of the error is compared, because the full message carries more detail, such
    // as the limit.
    EXPECT_EQ(reader.error().substr(0, c.error.size()), c.error) << c.what;
    // Needed besides the prefix check: an empty expected error is a prefix of anything, so without
    // this line an unexpected refusal would pass.
    EXPECT_EQ(reader.error().empty(), c.error.empty()) << c.what;
}

// Rows worth noting: without a content-length, a body ends at the first NUL and the "cd" after it
// waits unread; a frame still short of its content-length is not an error yet; once a frame is
// refused, nothing more is yielded, not even a valid frame after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StompFrameReading,
    ::testing::Values(
        ReadCase{"two frames, CRLF lines",
                 "RECEIPT\r\nreceipt-id:1\r\n\r\n\0MESSAGE\n\nab\0"s,
                 {"", "ab"},
                 ""},
        ReadCase{"body stops at the first NUL", "MESSAGE\n\nab\0cd"s, {"ab"}, ""},
        ReadCase{"incomplete frame waits", "MESSAGE\ncontent-length:5\n\nab"s, {}, ""},
        ReadCase{"unknown command", "HELLO\n\n\0"s, {}, "STOMP frame with an unknown command"},
        ReadCase{
            "header without colon", "MESSAGE\nnocolon\n\n\0"s, {}, "STOMP header without a colon"},
        ReadCase{"undefined escape", "MESSAGE\na:\\t\n\n\0"s, {}, "STOMP header with an undefined"},
        ReadCase{"content-length not a number",
                 "MESSAGE\ncontent-length:1x\n\n\0"s,
                 {},
                 "STOMP content-length"},
        ReadCase{"content-length over the limit",
                 "MESSAGE\ncontent-length:999999\n\n"s,
                 {},
                 "STOMP frame of 999999 body bytes over the limit"},
        ReadCase{"no NUL after the content-length",
                 "MESSAGE\ncontent-length:1\n\nab\0"s,
                 {},
                 "STOMP frame body not ended by NUL"},
        ReadCase{"body over the limit without a length",
                 "MESSAGE\n\n" + std::string(80, 'x'),
                 {},
                 "STOMP frame of more than 64 bytes"},
        ReadCase{"head over the limit",
                 "MESSAGE\nh:" + std::string(80, 'x'),
                 {},
                 "STOMP frame head of more than 64 bytes"},
        ReadCase{"nothing after a refusal",
                 "HELLO\n\n\0MESSAGE\n\nab\0"s,
                 {},
                 "STOMP frame with an unknown command"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            // Test names may only hold letters, digits and underscores, so "two frames, CRLF
            // lines" becomes two_frames__CRLF_lines. The cast to unsigned char keeps isalnum
            // defined for bytes above 127.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

} // namespace
} // namespace devctl::stomp
