#pragma once

#include "core/qt/module_page.h"
#include "devices/coins/module.h"

#include <array>

namespace devctl::coins {

// tabCoinMach: the token seller's status over its staff test buttons; the coin deposit machine's
// status, deposit total and count over its own; and "模拟存币软件" over the two buttons that play
// the front-end. It opens the sale's windows for the seller.
class CoinPage final : public ModulePage, public SaleWindows {
  public:
    CoinPage(SellerModule& seller, SaverModule& saver, QWidget* parent);
    void refresh() override;

    // SaleWindows: each runs its window modally, with the operator window hidden.
    void showKeypad(WithdrawalKeypad& keypad) override;
    void showClearing(ClearingWindow& window) override;

    QLabel* Label10 = nullptr;
    QLabel* labSaveCoin = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* labSaveCoinNum = nullptr;
    QLabel* labHaveOut = nullptr;
    std::array<QPushButton*, kSellerButtons.size()> sellerButtons{};
    std::array<QPushButton*, kSaverButtons.size()> saverButtons{};
    QPushButton* Button21 = nullptr;
    QPushButton* Button22 = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    SellerModule& seller_;
    SaverModule& saver_;
};

} // namespace devctl::coins
