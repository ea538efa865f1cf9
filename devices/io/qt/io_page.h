#pragma once

#include "core/qt/module_page.h"
#include "devices/io/controller.h"

#include <QSpinBox>
#include <array>

namespace devctl::io {

// tabIOCtrl: the IO board's link label, its fourteen outputs as labels that step their output
// on each click, the relays, the sensors, and the keyboard switch with its pulse times.
class IoPage final : public ModulePage {
  public:
    IoPage(IoController& io, QWidget* parent);
    void refresh() override;

    QLabel* labIOCtrlStatus;
    std::array<QLabel*, kOutputs> labLED{};
    QPushButton* btnGetSensor;
    QPushButton* RzBitBtn3;
    QPushButton* RzBitBtn4;
    QCheckBox* chkWarn01;
    QCheckBox* chkWarn02;
    std::array<QCheckBox*, kSensors> chkSensor{};
    QSpinBox* udTimeOn;
    QSpinBox* udTimeOff;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void addPairRow(Pair pair);
    QLabel* addLed(int output, int columns);
    QSpinBox* addTimeField(const char* name, const char* edit);
    void showLed(int output);

    IoController& io_;
};

} // namespace devctl::io
