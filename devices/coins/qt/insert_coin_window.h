#pragma once

#include "devices/coins/seller.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <array>

namespace devctl::coins {

// The withdrawal keypad: the customer's balance and remaining amount, twelve denomination
// buttons and "出币", which closes it; the caller then pays out the remaining amount. Shown
// modal, on top and centred on the screen.
class TFInsertCoin final : public QDialog {
  public:
    TFInsertCoin(WithdrawalKeypad& keypad, QWidget* parent);

    QLabel* lblBalance;
    QLabel* lblLeft;
    QPushButton* btnOut;
    std::array<QPushButton*, kKeypadButtons> btnCoin{};

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showLeft();

    WithdrawalKeypad& keypad_;
    QTimer onTop_;
};

} // namespace devctl::coins
