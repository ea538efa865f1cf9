// The machine clearing window's logic, second by second: its buttons, the auto countdown and
// the rules that follow the seller's busy flag and status.

#include "core/codec.h"
#include "tests/devices/coins/coins_rig.h"

#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

using test::CoinsRig;
using Caption = ClearingWindow::AllCaption;

class ClearingTest : public ::testing::Test {
  protected:
    ClearingTest() { rig.statuses.seller = 0; }
    TCoinSeller& record() { return rig.tokenSeller().record(); }
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& f : rig.sellerFrames) {
            if (f.substr(6, 2) == "02") {
                out.push_back(f);
            }
        }
        return out;
    }
    int debugCount(const std::string& line) {
        return static_cast<int>(std::count(rig.debug().begin(), rig.debug().end(), line));
    }

    CoinsRig rig;
    ClearingWindow window{rig.tokenSeller()};
};

TEST_F(ClearingTest, OnShow) {
    EXPECT_EQ(window.selected(), ClearingWindow::kNone);
    EXPECT_FALSE(window.finishEnabled());
    EXPECT_FALSE(window.autoTicked());
    EXPECT_EQ(window.allCaption(), Caption::Shown);
    EXPECT_FALSE(window.autoShown());
    EXPECT_EQ(window.balance(), 0);
}

TEST_F(ClearingTest, WithTheSellerNotConnectedTheButtonsDoNothingAndFinishIsEnabledAtOnce) {
    rig.statuses.seller = 1; // the start value
    for (std::size_t i = 0; i < ClearingWindow::kCounts.size(); ++i) {
        window.pressCount(i);
    }
    window.pressAll();
    EXPECT_TRUE(rig.sellerFrames.empty());
    EXPECT_FALSE(rig.tokenSeller().reportPending());
    window.second();
    EXPECT_TRUE(window.finishEnabled());
    EXPECT_TRUE(window.finishGreen());
    // Idle at the first second with nothing selected.
    EXPECT_EQ(debugCount("Coin Seller is offline!"), 1);
}

TEST_F(ClearingTest, ACountButtonPaysOutItsCountAndWaitsForTheIdleSeller) {
    record().silence = 30;
    window.pressCount(2);
    EXPECT_EQ(requests(), std::vector<std::string>{"EA EA 02 01 F4 2A 00 21"}); // 500
    EXPECT_EQ(window.selected(), 2);
    EXPECT_TRUE(rig.tokenSeller().reportPending());
    EXPECT_EQ(record().silence, 0);
    EXPECT_EQ(record().batchesLeft, 1);
    window.second();
    EXPECT_FALSE(window.countsEnabled());
    EXPECT_FALSE(window.finishEnabled());
    // A busy seller takes no second batch.
    window.pressCount(0);
    EXPECT_EQ(requests().size(), 1U);
    EXPECT_EQ(debugCount("Coin Seller is busy!"), 1);
    // The seller goes idle: the auto countdown starts, shown only with "自动" ticked.
    record().busy = false;
    window.second();
    EXPECT_TRUE(window.countsEnabled());
    EXPECT_TRUE(window.finishEnabled());
    EXPECT_EQ(window.allCaption(), Caption::All);
    window.second();
    EXPECT_FALSE(window.autoShown());
    window.setAuto(true);
    for (int shown = 10; shown >= 2; --shown) {
        window.second();
        EXPECT_EQ(window.autoShown(), shown);
    }
    EXPECT_EQ(requests().size(), 1U);
    window.second(); // shows 1, reaches 0 and presses the selected button again
    EXPECT_EQ(window.autoShown(), 1);
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"EA EA 02 01 F4 2A 00 21", "EA EA 02 01 F4 2B 00 22"}));
}

TEST_F(ClearingTest, PressingACountButtonCancelsTheAutoCountdown) {
    window.pressCount(0);
    record().busy = false;
    window.setAuto(true);
    window.second(); // idle: countdown 10
    window.second();
    EXPECT_EQ(window.autoShown(), 10);
    window.pressCount(1); // a new batch of 200
    window.second();
    EXPECT_FALSE(window.autoShown());
    record().busy = false;
    window.second(); // idle after busy: a fresh countdown
    window.second();
    EXPECT_EQ(window.autoShown(), 10);
}

TEST_F(ClearingTest, AllEmptiesTheSellerAndAPressWhileRunningStopsIt) {
    window.pressAll();
    EXPECT_EQ(requests(), std::vector<std::string>{"EA EA 02 75 30 2A 00 D1"}); // 30000
    EXPECT_EQ(window.selected(), ClearingWindow::kAll);
    window.second();
    EXPECT_EQ(window.allCaption(), Caption::Pause);
    record().running = 250;
    window.pressAll();
    EXPECT_EQ(window.selected(), ClearingWindow::kNone);
    EXPECT_EQ(window.allCaption(), Caption::Stopping);
    EXPECT_EQ(record().running, 0);
    window.second(); // still busy
    EXPECT_EQ(window.allCaption(), Caption::Stopping);
    record().busy = false;
    window.second();
    EXPECT_EQ(window.allCaption(), Caption::All);
    EXPECT_EQ(debugCount("Coin Seller is busy!"), 1); // idle with nothing selected
}

TEST_F(ClearingTest, AllRunsAgainWhenTheSellerGoesIdle) {
    window.pressAll();
    record().busy = false;
    window.second();
    EXPECT_EQ(requests().size(), 2U);
    EXPECT_EQ(window.selected(), ClearingWindow::kAll);
}

TEST_F(ClearingTest, AnLyy2SellerNeverCountsAsBusy) {
    CoinsRig lyy("[ConfigComm3]\nComm3TypeSub=LYY2\n");
    lyy.statuses.seller = 0;
    ClearingWindow w(lyy.tokenSeller());
    w.pressCount(0);
    w.pressCount(1);
    EXPECT_EQ(lyy.sellerFrames,
              (std::vector<std::string>{"FF FF 02 00 64 00 00 66", "FF FF 02 00 C8 00 00 CA"}));
    w.second();
    EXPECT_TRUE(w.countsEnabled());
}

TEST_F(ClearingTest, FinishEndsTheSaleOnlyWithAConnectedSeller) {
    window.pressCount(0);
    EXPECT_TRUE(window.pressFinish());
    EXPECT_EQ(rig.sent(11).size(), 1U);
    EXPECT_FALSE(rig.tokenSeller().reportPending());
    rig.statuses.seller = 1;
    ClearingWindow other(rig.tokenSeller());
    rig.tokenSeller().startClearingJob(100);
    EXPECT_TRUE(other.pressFinish());
    EXPECT_EQ(rig.sent(11).size(), 1U); // the caller's close sends it
}

} // namespace
} // namespace devctl::coins
