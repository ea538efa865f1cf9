#include "libs/duoreader/frame.h"
#include "libs/duoreader/reader.h"
#include "sim/duoreader/model.h"

#include <gtest/gtest.h>

namespace devctl::duo {
namespace {

using sim::DuoReaderModel;

TEST(DuoFrame, RequestWithFourDataBytesIsThirteenBytes) {
    const Bytes frame = requestFrame(0x05, 0, kHandshake, Bytes{0x11, 0x22, 0x33, 0x44});
    const std::uint8_t check = 0x05 ^ 0x08 ^ 0x60 ^ 0x11 ^ 0x22 ^ 0x33 ^ 0x44;
    EXPECT_EQ(frame, (Bytes{0xAA, 0x05, 0x00, 0x08, 0x00, 0x00, 0x00, 0x60, 0x11, 0x22, 0x33, 0x44,
                            check}));
}

TEST(DuoFrame, ReplyOfSevenBytesFitsOneReport) {
    const Bytes frame = replyFrame(3, kReadMemory, 0, Bytes(7, 0xAB));
    ASSERT_EQ(frame.size(), 17u);
    EXPECT_EQ(frame[3], 12); // L = data + 5
    Part part{};
    std::copy(frame.begin(), frame.end(), part.begin());
    const auto head = replyHead(part);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->dataLength, 7u);
    EXPECT_EQ(head->command, kReadMemory);
    EXPECT_EQ(head->sequence, 3);
}

TEST(DuoFrame, ReplyWithoutRoomForStatusIsRefused) {
    Part part{0xAA, 0x00, 0x00, 0x04};
    EXPECT_FALSE(replyHead(part));
}

TEST(DuoFrame, CipherRoundTrips) {
    const CipherKey other{{1, 2, 3, 4}, 0x1234};
    const std::array<std::uint16_t, 2> cases[] = {{0, 0}, {0x1234, 0xABCD}, {0xFFFF, 0xFFFF}};
    for (const auto& words : cases) {
        for (const CipherKey& key : {kDefaultKey, other}) {
            const auto sealed = encipher(words, key);
            EXPECT_NE(sealed, words);
            EXPECT_EQ(decipher(sealed, key), words);
        }
    }
    EXPECT_NE(encipher({0x1234, 0xABCD}, kDefaultKey), encipher({0x1234, 0xABCD}, other));
}

// A library with one simulated reader attached.
struct Rig {
    explicit Rig(CipherKey readerKey = kDefaultKey) : reader(new DuoReaderModel(readerKey)) {}

    Library library{[this] {
                        std::vector<Device> devices;
                        if (reader != nullptr) {
                            devices.push_back({"/dev/hidraw-sim", [this] {
                                                   std::unique_ptr<Transport> t(reader);
                                                   return t;
                                               }});
                        }
                        return devices;
                    },
                    [] {
                        return std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF};
                    },
                    kDefaultKey};
    DuoReaderModel* reader; // owned by the library once opened
};

std::array<std::uint8_t, 256> memberCardMemory() {
    std::array<std::uint8_t, 256> memory{};
    for (std::size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<std::uint8_t>(i);
    }
    return memory;
}

TEST(DuoReader, InitRunsTheHandshake) {
    Rig rig;
    EXPECT_EQ(rig.library.init(kUsbPort), 0);
    ASSERT_EQ(rig.reader->requests.size(), 1u);
    const Bytes& hello = rig.reader->requests[0];
    EXPECT_EQ(hello.size(), 13u);
    EXPECT_EQ(hello[7], 0x60);
    // The challenge goes out enciphered, the reader answers it plain.
    const auto sealed = encipher({0xDEAD, 0xBEEF}, kDefaultKey);
    EXPECT_EQ(hello[8], sealed[0] >> 8);
    EXPECT_EQ(hello[11], sealed[1] & 0xFF);
    EXPECT_EQ(rig.library.sequence(), 1);
}

TEST(DuoReader, InitFailsWithAnotherKeyOrNoReader) {
    Rig wrongKey(CipherKey{{9, 9, 9, 9}, 0x0101});
    EXPECT_EQ(wrongKey.library.init(kUsbPort), -1);
    Rig none;
    delete none.reader;
    none.reader = nullptr;
    EXPECT_EQ(none.library.init(kUsbPort), -1);
}

TEST(DuoReader, StaleHandshakeIsRepeated) {
    Rig rig;
    rig.reader->staleReplies(2);
    EXPECT_EQ(rig.library.init(kUsbPort), 0);
    EXPECT_EQ(rig.reader->requests.size(), 3u);
}

TEST(DuoReader, ReadsTheContactCard) {
    Rig rig;
    const int handle = rig.library.init(kUsbPort);
    ASSERT_EQ(handle, 0);
    std::uint8_t state = 9;
    EXPECT_EQ(rig.library.cardState(handle, 0, state), 0);
    EXPECT_EQ(state, 0);

    rig.reader->insertCard(memberCardMemory());
    EXPECT_EQ(rig.library.cardState(handle, 0, state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(rig.library.selectCardType(handle, 0, 3), 0);
    std::uint8_t record[7] = {};
    EXPECT_EQ(rig.library.readMemory(handle, 0, 248, 7, record), 0);
    EXPECT_EQ(record[0], 248);
    EXPECT_EQ(record[6], 254);
    const Bytes& read = rig.reader->requests.back();
    EXPECT_EQ(Bytes(read.begin() + 8, read.end() - 1), (Bytes{0x00, 0x00, 0xF8, 0x00, 0x07}));
    EXPECT_EQ(rig.library.sequence(), 5);
}

TEST(DuoReader, LongReplyNeedsOneContinueFrame) {
    Rig rig;
    const int handle = rig.library.init(kUsbPort);
    rig.reader->insertCard(memberCardMemory());
    std::uint8_t data[30] = {};
    ASSERT_EQ(rig.library.readMemory(handle, 0, 100, 30, data), 0);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(data[i], 100 + i) << i;
    }
    ASSERT_EQ(rig.reader->requests.size(), 3u);
    EXPECT_EQ(rig.reader->requests[2], requestFrame(1, 0, kContinue, {}));
}

TEST(DuoReader, StaleReplyKeepsTheSequence) {
    Rig rig;
    const int handle = rig.library.init(kUsbPort);
    rig.reader->staleReplies(1);
    std::uint8_t state = 0;
    EXPECT_EQ(rig.library.cardState(handle, 0, state), kStaleReply);
    EXPECT_EQ(rig.library.sequence(), 1);
    EXPECT_EQ(rig.library.cardState(handle, 0, state), 0);
    EXPECT_EQ(rig.library.sequence(), 2);
}

TEST(DuoReader, ThreeWrongSequencesFailAndAdvance) {
    Rig rig;
    const int handle = rig.library.init(kUsbPort);
    rig.reader->wrongSequences(3);
    std::uint8_t state = 0;
    EXPECT_EQ(rig.library.cardState(handle, 0, state), kTransportFailed);
    EXPECT_EQ(rig.library.sequence(), 2);
}

TEST(DuoReader, ResultCodes) {
    Rig rig;
    const int handle = rig.library.init(kUsbPort);
    std::uint8_t state = 0;
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(rig.library.cardState(-1, 0, state), kNoReader);
    EXPECT_EQ(rig.library.cardState(7, 0, state), kUnknownHandle);
    // The reader's own status byte: no card to select.
    EXPECT_EQ(rig.library.selectCardType(handle, 0, 3), 0x12);
    rig.reader->mute();
    EXPECT_EQ(rig.library.readMemory(handle, 0, 248, 7, buffer), kTimeout);
    rig.reader->unplug();
    EXPECT_EQ(rig.library.cardState(handle, 0, state), kTransportFailed);
}

// hidraw gives a reader plugged in again the path it had: the handle of the unplugged one is
// closed at the next init, so the reader is opened anew instead of counted as known.
TEST(DuoReader, ReaderPluggedInAgainIsOpenedAgain) {
    Rig rig;
    const int first = rig.library.init(kUsbPort);
    ASSERT_EQ(first, 0);
    rig.reader->unplug();
    rig.reader = nullptr; // the library still holds the unplugged one
    std::uint8_t state = 0;
    EXPECT_EQ(rig.library.cardState(first, 0, state), kTransportFailed);
    EXPECT_EQ(rig.library.init(kUsbPort), -1);
    EXPECT_EQ(rig.library.cardState(first, 0, state), kUnknownHandle);

    rig.reader = new DuoReaderModel(kDefaultKey);
    const int again = rig.library.init(kUsbPort);
    ASSERT_GE(again, 0);
    rig.reader->insertCard(memberCardMemory());
    EXPECT_EQ(rig.library.cardState(again, 0, state), 0);
    EXPECT_EQ(state, 1);
}

} // namespace
} // namespace devctl::duo
