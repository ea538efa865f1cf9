// The IO board's page on the offscreen platform: its controls, what clicks send, what it shows
// of the board, and its picture (DEVCTL_SHOT_DIR).

#include "core/captions.h"
#include "core/codec.h"
#include "core/lang.h"
#include "core/qt/qtext.h"
#include "devices/io/qt/io_page.h"
#include "support/module_env.h"

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>
#include <gtest/gtest.h>

namespace devctl::io {
namespace {

// Records what the page's controls send, as hex only, because no test here looks at timing.
class IoPageTest : public ::testing::Test {
  protected:
    IoPageTest() {
        setLanguage(Language::GB);
        io.attachSlot([this](std::string_view bytes) { sent.push_back(toHex(bytes)); });
        // The window gives the controls of its caption list their texts.
        for (const CaptionEntry& c : operatorCaptions()) {
            // Every child whose object name equals the caption's control name is updated. Only
            // checkboxes and push buttons take the text, and other widgets keep their own.
            for (auto* w : page.findChildren<QWidget*>(QString::fromLatin1(c.control))) {
                if (auto* box = qobject_cast<QCheckBox*>(w)) {
                    box->setText(langQ(LangText(c.text.chinese, c.text.english)));
                } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                    button->setText(langQ(LangText(c.text.chinese, c.text.english)));
                }
            }
        }
    }
    // Labels have no click(), so a left press and release at (2,2) are delivered straight to the
    // widget to trigger its mouse handling.
    void click(QWidget* w) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2),
                            w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
    // labLED is zero-based, so output n is at index n-1. The colour comes from the palette's
    // Window role.
    QColor colour(int output) const {
        return page.labLED[static_cast<std::size_t>(output - 1)]->palette().color(QPalette::Window);
    }

    devctl::test::ModuleEnvRig rig{fromLocalTime({2024, 5, 6, 7, 8, 9, 10})};
    IoController io{rig.env};
    // The page holds the controller declared above it and is built after it.
    IoPage page{io, nullptr};
    std::vector<std::string> sent;
};

TEST_F(IoPageTest, HasTheBoardsControlsUnderTheirNames) {
    EXPECT_EQ(page.objectName(), "tabIOCtrl");
    for (const char* name : {"labLED01", "labLED09", "labLED10", "labLED14", "labIOCtrlStatus"}) {
        EXPECT_NE(page.findChild<QLabel*>(name), nullptr) << name;
    }
    EXPECT_EQ(page.findChild<QLabel*>("labPairA")->text(), "OutCard");
    EXPECT_EQ(page.findChild<QLabel*>("labPairD")->text(), "Printer");
    EXPECT_EQ(page.RzBitBtn3->text(), "Keyboard On");
    EXPECT_EQ(page.RzBitBtn4->text(), "Keyboard Off");
    EXPECT_EQ(page.chkWarn01->text(), QStringLiteral("继电器1"));
    EXPECT_EQ(page.btnGetSensor->text(), QStringLiteral("查询"));
    EXPECT_NE(page.findChild<QWidget*>("edtTimeOn"), nullptr);
    // The off-time spin box covers the same 100 to 1000 range as the controller, in steps of 100.
    EXPECT_EQ(page.udTimeOff->minimum(), 100);
    EXPECT_EQ(page.udTimeOff->maximum(), 1000);
    EXPECT_EQ(page.udTimeOff->singleStep(), 100);
    // The sensor boxes only display the board's sensors, so all of them start disabled.
    for (QCheckBox* box : page.chkSensor) {
        EXPECT_FALSE(box->isEnabled());
    }
}

// labLED[4] is output 5. Its three clicks go On, blinking, Off, and the colour returns to the
// starting one.
TEST_F(IoPageTest, AThirdClickOnLabLED05SendsF5Off) {
    const QColor off = colour(5);
    click(page.labLED[4]);
    EXPECT_NE(colour(5), off);
    click(page.labLED[4]);
    click(page.labLED[4]);

    EXPECT_EQ(sent, (std::vector<std::string>{"F50100", "F5020A", "F50000"}));
    EXPECT_EQ(colour(5), off);
}

// Relay 1 clicked twice sends on, then off. Setting 300 in the spin box reaches timeOnMs, Keyboard
// On sends one FE pulse, and the query button asks all four sensors.
TEST_F(IoPageTest, RelayBoxesKeyboardButtonsAndTheQueryButtonSendTheirFrames) {
    page.chkWarn01->click();
    page.chkWarn02->click();
    page.chkWarn01->click();
    page.udTimeOn->setValue(300);
    page.RzBitBtn3->click();
    page.btnGetSensor->click();

    EXPECT_EQ(sent, (std::vector<std::string>{"D00001", "D10001", "D00000", "FE0100", "FE0000",
                                              "E10101", "E20101", "E30101", "E40101"}));
    EXPECT_EQ(io.timeOnMs(), 300);
}

// receive changes only the controller, so refresh is what copies sensors 1 and 3 and the link text
// onto the page.
TEST_F(IoPageTest, ShowsTheSensorsAndTheLinkOfTheBoard) {
    io.receive(8, std::string("\xE1\x01\x00", 3));
    io.receive(8, std::string("\xE3\x01\x00", 3));
    page.refresh();

    EXPECT_TRUE(page.chkSensor[0]->isChecked());
    EXPECT_FALSE(page.chkSensor[1]->isChecked());
    EXPECT_TRUE(page.chkSensor[2]->isChecked());
    EXPECT_EQ(page.labIOCtrlStatus->text(), QStringLiteral("效果控制器--连接"));

    // Sets output 1 on and output 3 blinking, so the saved picture shows more than one light
    // state.
    click(page.labLED[0]);
    click(page.labLED[2]);
    click(page.labLED[2]);
    if (const char* dirName = std::getenv("DEVCTL_SHOT_DIR")) {
        page.resize(720, page.sizeHint().height()); // about as wide as on the window's tab
        QApplication::processEvents();
        page.grab().save(QString::fromLocal8Bit(dirName) + "/io_page.png");
    }
}

} // namespace
} // namespace devctl::io
