#include "libs/iccbridge/iccbridge.h"

#include <gtest/gtest.h>

namespace {

// Without a configured reader, or with one that is not listed, the D600 calls find no reader.
TEST(IccBridge, NoReaderUnlessOneIsConfiguredAndFound) {
    EXPECT_EQ(IC_InitComm(100), 0);
    EXPECT_EQ(IC_Status(0), -1);
    unsigned char buffer[7] = {};
    EXPECT_EQ(IC_Read(0, 248, 7, buffer), -1);
    iccbridge_SetReaderName("No Such Reader");
    EXPECT_EQ(IC_InitComm(100), 0);
    EXPECT_EQ(IC_ExitComm(0), 0);
    iccbridge_SetReaderName("");
}

} // namespace
