// The card poll end to end: the reader module on the libraries bound to the program, mifbridge
// on a real pcscd with a vpcd reader, and our virtual MIFARE Classic card on it.

#include "reader_rig.h"
#include "sim/mifare_card/vpcd_link.h"
#include "support/pcscd_rig.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace devctl::iccard {
namespace {

// The rig is started with this reader name, and the settings point MifareReader at the same name.
constexpr const char* kReaderName = "ACS ACR1281 1S Dual Reader PICC 0";
// The same bytes as the fake field's member key.
const sim::Key kMemberKey{0xC4, 0xA1, 0xD6, 0xC4, 0xA1, 0xD6};

// Each card has CSN 0A0B0C0D and the member key on sectors 0 and 2, which hold blocks 1 and 9; the
// byte passed in ends the card number, e.g. 0x42 gives 0000000042.
sim::MifareCard card(std::uint8_t lastNumberByte) {
    sim::MifareCard c({0x0A, 0x0B, 0x0C, 0x0D});
    for (const int sector : {0, 2}) {
        c.setKeyA(sector, kMemberKey);
    }
    c.setBlock(1, {0x00, 0x00, 0x00, 0x00, lastNumberByte, 0x01, 0x02});
    c.setBlock(9, {0x5A, 0x4B, 0x3C, 0x2D, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22,
                   0x33, 0x44, 0x55});
    return c;
}

class CardPollPcscdTest : public ::testing::Test, public test::ReaderGround {
  protected:
    // Skips rather than fails when pcscd cannot run or the rig reports it busy; the reader must
    // first be seen without a card.
    void SetUp() override {
        if (const auto reason = devctl::test::PcscdRig::unavailable()) {
            GTEST_SKIP() << *reason;
        }
        rig = std::make_unique<devctl::test::PcscdRig>(kReaderName);
        if (rig->busy()) {
            GTEST_SKIP() << *rig->busy();
        }
        ASSERT_TRUE(rig->waitReader(false)) << rig->log();
        module = std::make_unique<ReaderModule>(env);
        IniFile ini(dir.file("devctl.ini"));
        ini.loadText("[Config]\nMifareReader=" + std::string(kReaderName) + "\n");
        // The module loads the settings that name the virtual reader before any poll.
        module->loadSettings(ini);
    }
    // Drops the card link first, then the module, and stops the daemon rig last.
    void TearDown() override {
        link.reset();
        module.reset();
        rig.reset();
    }

    void present(const sim::MifareCard& c) {
        // Each presentation connects a new link for the card and waits until the reader reports a
        // card.
        link = std::make_unique<sim::VpcdLink>(c, rig->port());
        ASSERT_TRUE(rig->waitReader(true));
    }
    void pull() {
        // Closing the link takes the card away; the wait makes the next poll see an empty reader.
        link.reset();
        ASSERT_TRUE(rig->waitReader(false));
    }

    std::unique_ptr<devctl::test::PcscdRig> rig;
    std::unique_ptr<ReaderModule> module;
    std::unique_ptr<sim::VpcdLink> link;
};

TEST_F(CardPollPcscdTest, PresentedRemovedPresentedAndLeftOnTheReader) {
    // The same arrive, leave, arrive sequence as with the fake field; the three polls with the
    // card left on give no further notes and the old-card label.
    CardReader& reader = module->reader();
    reader.CardPoll();
    EXPECT_EQ(reader.labCardCSN(), LangText("没卡", "No Card"));
    present(card(0x42));
    reader.CardPoll();
    EXPECT_EQ(reader.labCardNo(), "0000000042");
    pull();
    reader.CardPoll();
    present(card(0x42));
    reader.CardPoll();
    reader.CardPoll();
    reader.CardPoll();
    EXPECT_EQ(reader.labCardCSN(), LangText("旧卡", "Old Card"));
    const std::string seen = "0A0B0C0D|0A0B0C0D|0A0B0C0DAABBCCDDEEFF001122334455";
    EXPECT_EQ(notes(), (std::vector<std::string>{seen, "||-", seen}));
}

TEST_F(CardPollPcscdTest, NumberZeroGivesNothing) {
    // A zero number suppresses the notification, but the label still shows the CSN.
    present(card(0x00));
    module->reader().CardPoll();
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(module->reader().labCardCSN(), "0A0B0C0D");
}

TEST_F(CardPollPcscdTest, PcscdGoneShowsNoReader) {
    CardReader& reader = module->reader();
    present(card(0x42));
    reader.CardPoll();
    link.reset();
    // With the daemon stopped, 22 polls cover the run of failed polls and the reopen, which finds
    // no reader.
    rig->stop();
    // A vanished reader: no card, until the fail counter reopens and finds no reader.
    for (int i = 0; i < 22; ++i) {
        reader.CardPoll();
    }
    EXPECT_EQ(reader.labCardCSN(), LangText("没有读卡器"));
    EXPECT_FALSE(reader.readerOpen());
    const auto& lines = memo.lines[Memo::RunLog];
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("ReaderInit no contactless reader") != std::string::npos;
    }));
}

TEST_F(CardPollPcscdTest, AReaderGoneAndBackIsReadAgainWithOneLineForEach) {
    CardReader& reader = module->reader();
    reader.CardPoll();
    link.reset();
    rig->stop();
    // After 40 failed polls the daemon comes back; polling until the number appears allows for the
    // time the restarted reader needs.
    for (int i = 0; i < 40; ++i) {
        reader.CardPoll();
    }
    EXPECT_FALSE(reader.readerOpen());

    rig->start();
    ASSERT_TRUE(rig->waitReader(false)) << rig->log();
    present(card(0x42));
    for (int i = 0; i < 40 && reader.labCardNo() != "0000000042"; ++i) {
        reader.CardPoll();
    }
    EXPECT_EQ(reader.labCardNo(), "0000000042");
    for (int i = 0; i < 5; ++i) {
        reader.CardPoll();
    }
    // Each log line must appear once across the outage and the recovery, not once per poll.
    const auto& lines = memo.lines[Memo::RunLog];
    const auto count = [&lines](const char* text) {
        return std::count_if(lines.begin(), lines.end(), [text](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count("ReaderInit no contactless reader"), 1);
    EXPECT_EQ(count("ReaderInit reader opened"), 1);
}

} // namespace
} // namespace devctl::iccard
