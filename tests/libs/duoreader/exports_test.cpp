// The four calls devctl uses, through the shared library, against the simulated reader program
// on its socket.

#include "libs/duoreader/duoreader.h"
#include "support/child_process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace devctl::duo {
namespace {

TEST(DuoReaderExports, ReadTheContactCardOfTheSimulatedReader) {
    EXPECT_EQ(lc_init(100, 0), -1) << "no reader attached";

    test::TempDir dir;
    const std::string socket = dir.file("duoreader.sock");
    test::ChildProcess reader("devctl-sim-duoreader", {"--socket", socket});
    struct stat st {};
    for (int i = 0; i < 200 && stat(socket.c_str(), &st) != 0; ++i) {
        usleep(10'000);
    }
    duoreader_SetSimulatedReader(socket.c_str());
    const int handle = lc_init(100, 0);
    ASSERT_GE(handle, 0);
    unsigned char state = 9;
    EXPECT_EQ(lc_iccGetCardState(handle, 0, &state), 0);
    EXPECT_EQ(state, 0);

    reader.say("insert 0000012345ABCD");
    ASSERT_TRUE(reader.lineStartingWith("card 0000012345ABCD inserted"));
    EXPECT_EQ(lc_iccGetCardState(handle, 0, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(lc_iccSelCardType(handle, 0, 3), 0);
    unsigned char record[7] = {};
    ASSERT_EQ(lc_icc_ReadMem(handle, 0, 248, 7, record), 0);
    EXPECT_EQ(record[4], 0x45);
    EXPECT_EQ(record[6], 0xCD);
    EXPECT_EQ(lc_iccGetCardState(-1, 0, &state), 288);
    EXPECT_EQ(lc_iccGetCardState(handle + 1, 0, &state), 381);
}

} // namespace
} // namespace devctl::duo
