#pragma once

#include "devices/coins/clearing.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <array>

namespace devctl::coins {

// The machine clearing window: staff empty the token seller in batches of a chosen count or all
// at once. Shown modal in the lower half of the kiosk's 1080 x 1920 screen; its one-second timer
// runs the window's logic (ClearingWindow).
class TFRecylce final : public QDialog {
  public:
    TFRecylce(ClearingWindow& window, QWidget* parent);

    // Once a second: the window's logic, then what it shows.
    void tmrSecondTimer();

    QLabel* plRecycleTitle;
    QLabel* labBalance;
    QLabel* labRecycled;
    QLabel* labDifference;
    QLabel* labPrompt;
    QLabel* labAutoCount;
    std::array<QPushButton*, ClearingWindow::kCounts.size()> btnCount{};
    QPushButton* btnAll;
    QPushButton* btnFinish;
    QPushButton* btnCancel;
    QCheckBox* chkAuto;
    QTimer tmrSecond;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* addField(QGridLayout* grid, const char* caption, const char* name);
    void showState();

    ClearingWindow& window_;
};

} // namespace devctl::coins
