#include "clearing.h"

#include "devices/coins/seller.h"

namespace devctl::coins {

namespace {
constexpr const char* kBusy = "Coin Seller is busy!";
constexpr const char* kOffline = "Coin Seller is offline!";
} // namespace

int ClearingWindow::balance() const {
    return seller_.record().balance;
}

void ClearingWindow::second() {
    if (selected_ == kAll) {
        allCaption_ = AllCaption::Pause;
    }
    if (autoCountdown_ > 0 && selected_ != kNone && auto_) {
        autoShown_ = autoCountdown_;
        if (--autoCountdown_ == 0) {
            press(selected_);
        }
    } else {
        autoShown_.reset();
    }
    if (wasBusy_ && !seller_.clearingBusy()) {
        if (selected_ == kNone) {
            seller_.debugLine(seller_.sellerStatus() != 0 ? kOffline : kBusy);
        } else if (selected_ == kAll) {
            clearAll();
        } else {
            autoCountdown_ = kAutoSeconds;
        }
    }
    wasBusy_ = seller_.clearingBusy();
    if (wasBusy_) {
        countsEnabled_ = false;
        finishEnabled_ = false;
    } else {
        countsEnabled_ = true;
        allCaption_ = AllCaption::All;
        finishEnabled_ = true;
        finishGreen_ = true;
    }
    // Without a connected seller there is nothing to wait for: staff may always finish.
    if (seller_.sellerStatus() != 0) {
        finishEnabled_ = true;
        finishGreen_ = true;
    }
}

void ClearingWindow::press(int selection) {
    if (selection == kAll) {
        pressAll();
    } else {
        pressCount(static_cast<std::size_t>(selection));
    }
}

void ClearingWindow::pressCount(std::size_t button) {
    if (seller_.sellerStatus() != 0) {
        return;
    }
    autoCountdown_ = 0;
    if (seller_.clearingBusy()) {
        seller_.debugLine(kBusy);
        return;
    }
    selected_ = static_cast<int>(button);
    seller_.startClearingJob(kCounts.at(button));
}

void ClearingWindow::pressAll() {
    if (seller_.sellerStatus() != 0) {
        return;
    }
    if (selected_ != kNone) {
        // The seller stops after the batch it is paying; the next idle second shows "全部".
        selected_ = kNone;
        allCaption_ = AllCaption::Stopping;
        seller_.clearRunningCount();
        return;
    }
    clearAll();
}

void ClearingWindow::clearAll() {
    if (seller_.sellerStatus() != 0) {
        seller_.debugLine(kOffline);
    } else if (seller_.clearingBusy()) {
        seller_.debugLine(kBusy);
    } else {
        selected_ = kAll;
        seller_.startClearingJob(kAllCount);
    }
}

bool ClearingWindow::pressFinish() {
    if (seller_.sellerStatus() == 0) {
        seller_.saleEndReport();
    }
    return true;
}

} // namespace devctl::coins
