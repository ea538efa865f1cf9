#include "io_page.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <string>

namespace devctl::io {

namespace {

const bool registered = registerPageFor<IoPage, IoController>("ioController");

// A device pair takes a row: the device's name and its two outputs.
constexpr int kPairColumns = 2;

// The colour of an output's label: grey off, green on, orange blinking.
QColor lightColour(Light light) {
    switch (light) {
    case Light::On:
        return {0, 200, 0};
    case Light::Blink0A:
    case Light::Blink2A:
        return {255, 165, 0};
    case Light::Off:
        break;
    }
    return {200, 200, 200};
}

std::string ledName(int output) {
    return (output < 10 ? "labLED0" : "labLED") + std::to_string(output);
}

} // namespace

IoPage::IoPage(IoController& io, QWidget* parent)
    : ModulePage("tabIOCtrl", parent), labIOCtrlStatus(addLabel("labIOCtrlStatus")), io_(io) {
    for (const Pair pair : {Pair::A, Pair::B, Pair::C, Pair::D}) {
        addPairRow(pair);
    }
    // The outputs beside no device: pairs E and F (9..11), two spare ones and the keyboard's.
    for (int output = pairInfo(Pair::E).first; output <= kOutputs; ++output) {
        addLed(output, 1);
    }
    btnGetSensor = addButton("btnGetSensor");
    RzBitBtn3 = addButton("RzBitBtn3", "Keyboard On");
    RzBitBtn4 = addButton("RzBitBtn4", "Keyboard Off");
    const auto relays = addCheckRow({{"chkWarn01", ""}, {"chkWarn02", ""}});
    chkWarn01 = relays[0];
    chkWarn02 = relays[1];
    const auto sensors = addCheckRow({{"chkSensor1", "Sensor1"},
                                      {"chkSensor2", "Sensor2"},
                                      {"chkSensor3", "Sensor3"},
                                      {"chkSensor4", "Sensor4"}});
    for (std::size_t i = 0; i < chkSensor.size(); ++i) {
        chkSensor[i] = sensors[i];
        chkSensor[i]->setEnabled(false); // they show the board's reports
    }
    udTimeOn = addTimeField("udTimeOn", "edtTimeOn");
    udTimeOff = addTimeField("udTimeOff", "edtTimeOff");
    auto* onCaption = new QLabel(QStringLiteral("On (ms)"), this);
    auto* offCaption = new QLabel(QStringLiteral("Off (ms)"), this);
    addWidgetRow({onCaption, udTimeOn, offCaption, udTimeOff});

    // Equal columns, so the outputs line up under each other.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        for (int column = 0; column < kColumns; ++column) {
            grid->setColumnStretch(column, 1);
        }
    }

    connect(btnGetSensor, &QPushButton::clicked, this, [this] { io_.querySensors(); });
    connect(chkWarn01, &QCheckBox::clicked, this, [this](bool on) { io_.relay(1, on); });
    connect(chkWarn02, &QCheckBox::clicked, this, [this](bool on) { io_.relay(2, on); });
    connect(RzBitBtn3, &QPushButton::clicked, this, [this] {
        io_.keyboardOn();
        udTimeOn->setFocus();
    });
    connect(RzBitBtn4, &QPushButton::clicked, this, [this] {
        io_.keyboardOff();
        udTimeOff->setFocus();
    });
    const auto takeTimes = [this] {
        io_.setPulseTimes(udTimeOn->value(), udTimeOff->value());
    };
    connect(udTimeOn, &QSpinBox::valueChanged, this, takeTimes);
    connect(udTimeOff, &QSpinBox::valueChanged, this, takeTimes);
    refresh();
}

void IoPage::addPairRow(Pair pair) {
    const PairInfo& info = pairInfo(pair);
    const std::string name =
        std::string("labPair") + static_cast<char>('A' + static_cast<int>(pair));
    QLabel* device = addLabel(name.c_str(), kPairColumns);
    device->setText(QString::fromLatin1(info.device));
    addLed(info.first, kPairColumns);
    addLed(info.second, kPairColumns);
}

QLabel* IoPage::addLed(int output, int columns) {
    const std::string name = ledName(output);
    QLabel* label = addLabel(name.c_str(), columns);
    label->setText(QString::fromStdString(name.substr(3)));
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
    labLED[static_cast<std::size_t>(output - 1)] = label;
    return label;
}

QSpinBox* IoPage::addTimeField(const char* name, const char* edit) {
    auto* field = new QSpinBox(this);
    field->setObjectName(QString::fromLatin1(name));
    field->findChild<QLineEdit*>()->setObjectName(QString::fromLatin1(edit));
    field->setRange(kPulseMinMs, kPulseMaxMs);
    field->setSingleStep(kPulseStepMs);
    field->setValue(kPulseMinMs);
    return field;
}

bool IoPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int output = 1; output <= kOutputs; ++output) {
            if (watched == labLED[static_cast<std::size_t>(output - 1)]) {
                io_.labLEDClick(output);
                showLed(output);
                return true;
            }
        }
    }
    return ModulePage::eventFilter(watched, event);
}

void IoPage::showLed(int output) {
    QLabel* label = labLED[static_cast<std::size_t>(output - 1)];
    const QColor colour = lightColour(io_.ledStep(output));
    if (label->palette().color(QPalette::Window) != colour) {
        QPalette p = label->palette();
        p.setColor(QPalette::Window, colour);
        label->setPalette(p);
    }
}

void IoPage::refresh() {
    if (const auto label = io_.statusLabel()) {
        showLabel(labIOCtrlStatus, *label);
    }
    for (int n = 1; n <= kSensors; ++n) {
        QCheckBox* box = chkSensor[static_cast<std::size_t>(n - 1)];
        if (box->isChecked() != io_.sensor(n)) {
            box->setChecked(io_.sensor(n));
        }
    }
    for (int output = 1; output <= kOutputs; ++output) {
        showLed(output);
    }
}

} // namespace devctl::io
