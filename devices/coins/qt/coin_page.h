#pragma once

#include "core/qt/module_page.h"
#include "devices/coins/module.h"

#include <array>

namespace devctl::coins {

// tabCoinMach: the token seller's and the coin deposit machine's status labels, the deposit
// total and count, and their staff test buttons. It opens the sale's windows for the seller.
class CoinPage final : public ModulePage, public SaleWindows {
  public:
    CoinPage(SellerModule& seller, SaverModule& saver, QWidget* parent);
    void refresh() override;

    // SaleWindows: each runs its window modally, with the operator window hidden.
    void showKeypad(WithdrawalKeypad& keypad) override;
    void showClearing(ClearingWindow& window) override;

    QLabel* Label10;
    QLabel* labSaveCoin;
    QLabel* Label18;
    QLabel* labSaveCoinNum;
    QLabel* labHaveOut;
    std::array<QPushButton*, kSellerButtons.size()> sellerButtons{};
    std::array<QPushButton*, kSaverButtons.size()> saverButtons{};
    QPushButton* Button21;
    QPushButton* Button22;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    SellerModule& seller_;
    SaverModule& saver_;
};

} // namespace devctl::coins
