// iccbridge against a real pcscd with a vpcd reader configured as the contact reader. The card on
// it is our virtual MIFARE card, which refuses the memory-card commands as a real one would.

#include "libs/iccbridge/iccbridge.h"
#include "sim/mifare_card/vpcd_link.h"
#include "support/pcscd_rig.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr const char* kReader = "Contact Reader";

class IccBridgePcscdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = devctl::test::PcscdRig::unavailable()) {
            GTEST_SKIP() << *reason;
        }
        rig_ = std::make_unique<devctl::test::PcscdRig>(kReader);
        if (rig_->busy()) {
            GTEST_SKIP() << *rig_->busy();
        }
        ASSERT_TRUE(rig_->waitReader(false)) << rig_->log();
        iccbridge_SetReaderName(kReader);
    }
    void TearDown() override {
        IC_ExitComm(1);
        iccbridge_SetReaderName("");
        link_.reset();
        rig_.reset();
    }

    std::unique_ptr<devctl::test::PcscdRig> rig_;
    std::unique_ptr<devctl::sim::VpcdLink> link_;
};

TEST_F(IccBridgePcscdTest, CardStateAndRefusedMemoryCommands) {
    ASSERT_EQ(IC_InitComm(100), 1);
    EXPECT_EQ(IC_Status(1), 1) << "no card";
    EXPECT_EQ(IC_ExitComm(1), 0);

    link_ = std::make_unique<devctl::sim::VpcdLink>(devctl::sim::MifareCard({1, 2, 3, 4}),
                                                    rig_->port());
    ASSERT_TRUE(rig_->waitReader(true));
    ASSERT_EQ(IC_InitComm(100), 1);
    EXPECT_EQ(IC_Status(1), 0);
    EXPECT_EQ(IC_InitType(1, 16), -1);
    unsigned char record[7] = {};
    EXPECT_EQ(IC_Read(1, 248, 7, record), -1);
    EXPECT_EQ(IC_ExitComm(1), 0);
}

// The reader is opened again on every poll, so one that was gone is found when it is back.
TEST_F(IccBridgePcscdTest, ReaderGoneAndBack) {
    ASSERT_EQ(IC_InitComm(100), 1);
    IC_ExitComm(1);
    rig_->stop();
    EXPECT_EQ(IC_InitComm(100), 0);
    EXPECT_EQ(IC_Status(0), -1);
    rig_->start();
    ASSERT_TRUE(rig_->waitReader(false)) << rig_->log();
    EXPECT_EQ(IC_InitComm(100), 1);
}

} // namespace
