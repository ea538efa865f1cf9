// pcscbridge against a real pcscd with a vpcd reader named like the ACR1281's contactless slot
// and our virtual MIFARE Classic card on it.

#include "libs/pcscbridge/pcscbridge.h"
#include "sim/mifare_card/vpcd_link.h"
#include "support/pcscd_rig.h"

#include <gtest/gtest.h>
#include <memory>

namespace devctl::pcsc {
namespace {

constexpr const char* kPicc = "ACS ACR1281 1S Dual Reader PICC 0";
const sim::Key kMemberKey{0xC4, 0xA1, 0xD6, 0xC4, 0xA1, 0xD6};
const sim::Key kWrongKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

sim::MifareCard memberCard() {
    sim::MifareCard card({0x12, 0x34, 0x56, 0x78});
    for (const int sector : {0, 1, 2, 15}) {
        card.setKeyA(sector, kMemberKey);
    }
    card.setBlock(4, {0x04, 0x04});
    card.setBlock(60, {0x3C, 0x3C});
    return card;
}

class PcscBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = test::PcscdRig::unavailable()) {
            GTEST_SKIP() << *reason;
        }
        rig_ = std::make_unique<test::PcscdRig>(kPicc);
        if (rig_->busy()) {
            GTEST_SKIP() << *rig_->busy();
        }
        const auto name = rig_->waitReader(false);
        ASSERT_TRUE(name) << rig_->log();
        // pcsc-lite names the reader with its slot numbers appended.
        EXPECT_EQ(*name, std::string(kPicc) + " 00 00");
        pcscbridge_SetReaderName(1, kPicc);
        pcscbridge_SetTransmitLimit(3000);
    }
    void TearDown() override {
        ACR1281U_Close(handle_);
        link_.reset();
        rig_.reset();
    }

    void presentCard() {
        link_ = std::make_unique<sim::VpcdLink>(memberCard(), rig_->port());
        ASSERT_TRUE(rig_->waitReader(true)) << rig_->log();
    }
    void openAndSelect() {
        handle_ = ACR1281U_Open(0);
        ASSERT_EQ(handle_, 11);
        ASSERT_EQ(ACR1281U_Select(handle_, nullptr, nullptr, nullptr), 0) << pcscbridge_LastError();
    }

    std::unique_ptr<test::PcscdRig> rig_;
    std::unique_ptr<sim::VpcdLink> link_;
    int16_t handle_ = 11;
};

TEST_F(PcscBridgeTest, OpenTwiceAnswersTheHandleBothTimes) {
    EXPECT_EQ(ACR1281U_Open(0), 11);
    EXPECT_EQ(ACR1281U_Open(0), 11);
    EXPECT_EQ(AC_Open(2, 0), -1);
}

TEST_F(PcscBridgeTest, SelectWithoutCardFails) {
    handle_ = ACR1281U_Open(0);
    EXPECT_EQ(ACR1281U_Select(handle_, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(pcscbridge_LastError(), SCARD_S_SUCCESS);
}

TEST_F(PcscBridgeTest, SelectLeavesTheCallersSerialAlone) {
    presentCard();
    handle_ = ACR1281U_Open(0);
    uint8_t type = 0x5A;
    uint8_t length = 0x5A;
    uint8_t serial[10] = {0x5A, 0x5A};
    ASSERT_EQ(ACR1281U_Select(handle_, &type, &length, serial), 0);
    EXPECT_EQ(type, 0x5A);
    EXPECT_EQ(length, 0x5A);
    EXPECT_EQ(serial[0], 0x5A);
}

struct SectorCase {
    uint8_t sector;
    uint8_t block;       // the sector's first block
    uint8_t otherSector; // a block outside it stays locked
};

TEST_F(PcscBridgeTest, LoginReadAndWriteOnSectors1And15) {
    presentCard();
    openAndSelect();
    for (const SectorCase c : {SectorCase{1, 0x04, 0x08}, SectorCase{15, 0x3C, 0x38}}) {
        ASSERT_EQ(ACR1281U_Login(handle_, c.sector, 170, 0, kMemberKey.data()), 0) << int{c.sector};
        uint8_t data[16] = {};
        ASSERT_EQ(ACR1281U_Read(handle_, c.block, data), 0);
        EXPECT_EQ(data[0], c.block);
        EXPECT_EQ(ACR1281U_Read(handle_, c.otherSector, data), ACR1281U_BLOCK_FAILED);

        const uint8_t written[16] = {0xDE, 0xAD, c.sector, 0, 0, 0, 0, 0,
                                     0,    0,    0,        0, 0, 0, 0, 0xEF};
        ASSERT_EQ(ACR1281U_Write(handle_, c.block + 1, written), 0);
        EXPECT_EQ(ACR1281U_Write(handle_, c.otherSector, written), ACR1281U_BLOCK_FAILED);
        const sim::Block onCard = link_->card().block(c.block + 1);
        EXPECT_TRUE(std::equal(onCard.begin(), onCard.end(), written));
    }
}

TEST_F(PcscBridgeTest, WrongKeyFailsAuthentication) {
    presentCard();
    openAndSelect();
    EXPECT_EQ(ACR1281U_Login(handle_, 1, 170, 0, kWrongKey.data()), ACR1281U_AUTH_FAILED);
    uint8_t data[16] = {};
    EXPECT_EQ(ACR1281U_Read(handle_, 4, data), ACR1281U_BLOCK_FAILED);
}

TEST_F(PcscBridgeTest, CardPulledMidSession) {
    presentCard();
    openAndSelect();
    ASSERT_EQ(ACR1281U_Login(handle_, 1, 170, 0, kMemberKey.data()), 0);
    link_.reset();
    ASSERT_TRUE(rig_->waitReader(false));
    uint8_t data[16] = {};
    const uint16_t result = ACR1281U_Read(handle_, 4, data);
    const long error = pcscbridge_LastError();
    EXPECT_NE(error, SCARD_S_SUCCESS);
    EXPECT_EQ(result, static_cast<uint16_t>(error & 0xFFFF));
    EXPECT_EQ(ACR1281U_Select(handle_, nullptr, nullptr, nullptr), -1);

    presentCard();
    openAndSelect();
    EXPECT_EQ(ACR1281U_Login(handle_, 1, 170, 0, kMemberKey.data()), 0);
}

TEST_F(PcscBridgeTest, PcscdGoneAndBack) {
    presentCard();
    openAndSelect();
    rig_->stop();
    uint8_t data[16] = {};
    EXPECT_NE(ACR1281U_Login(handle_, 1, 170, 0, kMemberKey.data()), 0);
    EXPECT_NE(pcscbridge_LastError(), SCARD_S_SUCCESS);
    EXPECT_EQ(ACR1281U_Select(handle_, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ACR1281U_Open(0), -1);

    link_.reset();
    rig_->start();
    ASSERT_TRUE(rig_->waitReader(false)) << rig_->log();
    presentCard();
    openAndSelect();
    EXPECT_EQ(ACR1281U_Login(handle_, 1, 170, 0, kMemberKey.data()), 0);
    EXPECT_EQ(ACR1281U_Read(handle_, 4, data), 0);
}

TEST_F(PcscBridgeTest, HungReaderIsBounded) {
    presentCard();
    openAndSelect();
    pcscbridge_SetTransmitLimit(200);
    link_->setSilent(true);
    EXPECT_EQ(ACR1281U_Login(handle_, 1, 170, 0, kMemberKey.data()),
              static_cast<uint16_t>(SCARD_E_TIMEOUT & 0xFFFF));
    // The full status, compared as the long it is.
    EXPECT_EQ(pcscbridge_LastError(), static_cast<long>(SCARD_E_TIMEOUT));

    // The abandoned exchange ends with pcscd; the library serves the next reader with a fresh
    // context.
    link_.reset();
    rig_->stop();
    rig_->start();
    ASSERT_TRUE(rig_->waitReader(false)) << rig_->log();
    pcscbridge_SetTransmitLimit(3000);
    presentCard();
    openAndSelect();
    EXPECT_EQ(ACR1281U_Login(handle_, 15, 170, 0, kMemberKey.data()), 0);
}

} // namespace
} // namespace devctl::pcsc
