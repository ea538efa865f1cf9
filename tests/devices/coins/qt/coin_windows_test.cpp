// The coin page and the two sale windows on the offscreen platform: their controls and texts in
// both languages, clicks, the modal runs a sale opens, and pictures of each (DEVCTL_SHOT_DIR).

#include "core/codec.h"
#include "devices/coins/qt/coin_page.h"
#include "devices/coins/qt/insert_coin_window.h"
#include "devices/coins/qt/recycle_window.h"
#include "tests/devices/coins/coins_rig.h"

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

using test::CoinsRig;

// Saves a picture of a widget when DEVCTL_SHOT_DIR names a folder, for people to look at.
void shot(QWidget& w, const char* name) {
    if (const char* dirName = std::getenv("DEVCTL_SHOT_DIR")) {
        w.adjustSize();
        QApplication::processEvents();
        w.grab().save(QString::fromLocal8Bit(dirName) + "/" + name + ".png");
    }
}

// Runs `act` on the next modal window once it is up.
void onNextModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

class CoinWindowsTest : public ::testing::Test {
  protected:
    ~CoinWindowsTest() override { setLanguage(Language::GB); }
    CoinsRig rig{"[ConfigMachine]\nEnableNo_0=10\nEnableNo_1=20\nEnableNo_2=50\n"
                 "EnableNo_4=100\nEnableNo_7=200\n[CoinSeller]\nTransSN=41\n"};
};

TEST_F(CoinWindowsTest, KeypadShowsItsAmountsAndButtonsInBothLanguages) {
    for (const Language lang : {Language::GB, Language::English}) {
        setLanguage(lang);
        WithdrawalKeypad keypad(35, rig.tokenSeller().settings().enableNo);
        TFInsertCoin window(keypad, nullptr);
        const bool gb = lang == Language::GB;
        EXPECT_EQ(window.lblBalance->text(), gb ? QStringLiteral("原有=35") : "Coin Bal=35");
        EXPECT_EQ(window.lblLeft->text(), gb ? QStringLiteral("剩余=35") : "Left=35");
        EXPECT_EQ(window.btnOut->text(), gb ? QStringLiteral("出币") : "Out Token");
        EXPECT_EQ(window.btnCoin[0]->text(), "10");
        EXPECT_TRUE(window.btnCoin[0]->isEnabled());
        EXPECT_EQ(window.btnCoin[3]->text(), "-");
        EXPECT_FALSE(window.btnCoin[3]->isEnabled());
        EXPECT_EQ(window.btnCoin[11]->objectName(), "btnCoin12");
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        window.btnCoin[2]->click(); // 50 is more than remains: nothing
        window.btnCoin[0]->click();
        EXPECT_EQ(window.lblLeft->text(), gb ? QStringLiteral("剩余=35") : "Left=35");
        shot(window, gb ? "keypad-gb" : "keypad-en");
    }
}

TEST_F(CoinWindowsTest, ClearingWindowShowsItsTextsAndFollowsItsTimer) {
    for (const Language lang : {Language::GB, Language::English}) {
        setLanguage(lang);
        ClearingWindow logic(rig.tokenSeller());
        TFRecylce window(logic, nullptr);
        const bool gb = lang == Language::GB;
        EXPECT_EQ(window.plRecycleTitle->text(),
                  gb ? QStringLiteral("正在进行清机回收...") : "Recylce...");
        EXPECT_EQ(window.labPrompt->text(),
                  gb ? QStringLiteral("  点击币数开始  ") : "Click Number to Start");
        EXPECT_EQ(window.btnFinish->text(), gb ? QStringLiteral("完成") : "FInish");
        EXPECT_EQ(window.btnAll->text(), gb ? QStringLiteral("全部") : "ALL");
        EXPECT_EQ(window.btnCancel->text(), gb ? QStringLiteral("退出") : "Exit");
        EXPECT_EQ(window.chkAuto->text(), gb ? QStringLiteral("自动") : "Auto");
        EXPECT_EQ(window.btnCount[5]->text(), "3000");
        EXPECT_EQ(window.labBalance->text(), "0");
        EXPECT_EQ(window.labDifference->text(), "0");
        EXPECT_EQ(window.labRecycled->text(), "0");
        EXPECT_FALSE(window.btnFinish->isEnabled());
        EXPECT_TRUE(window.tmrSecond.isActive());
        EXPECT_EQ(window.tmrSecond.interval(), 1000);
        shot(window, gb ? "clearing-gb" : "clearing-en");
        // The seller is not connected: the first second enables Finish.
        window.tmrSecondTimer();
        EXPECT_TRUE(window.btnFinish->isEnabled());
        EXPECT_EQ(window.btnAll->text(), gb ? QStringLiteral("全部") : "All");
        shot(window, gb ? "clearing-gb-second" : "clearing-en-second");
    }
    setLanguage(Language::GB);
    rig.statuses.seller = 0;
    ClearingWindow logic(rig.tokenSeller());
    TFRecylce window(logic, nullptr);
    window.btnAll->click();
    window.tmrSecondTimer();
    EXPECT_EQ(window.btnAll->text(), QStringLiteral("暂停"));
    EXPECT_FALSE(window.btnCount[0]->isEnabled());
    window.btnAll->click();
    EXPECT_EQ(window.btnAll->text(), QStringLiteral("等待出币机停止..."));
    EXPECT_EQ(rig.sellerFrames, std::vector<std::string>{"EA EA 02 75 30 2A 00 D1"});
}

TEST_F(CoinWindowsTest, SalesRunTheirWindowsModallyFromThePage) {
    CoinPage page(*rig.seller, *rig.saver, nullptr);
    // The keypad: the customer takes what remains with "出币".
    IniFile ini(rig.file("devctl.ini"));
    ini.loadText("[ConfigComm9]\nComm9InCoinForm=1\n[ConfigMachine]\nEnableNo_0=10\n");
    rig.seller->loadSettings(ini);
    onNextModal([](QWidget* w) { static_cast<TFInsertCoin*>(w)->btnOut->click(); });
    frontend::Message m;
    m.set("cmd", 9).set("Coin", 12);
    rig.frontend.deliver(m);
    ASSERT_EQ(rig.sellerFrames.size(), 1U);
    EXPECT_EQ(rig.sellerFrames[0].substr(0, 14), "EA EA 02 00 0C");
    // The clearing window: staff leave it with "退出"; the sale ends for the front-end.
    onNextModal([](QWidget* w) { static_cast<TFRecylce*>(w)->btnCancel->click(); });
    m.set("Coin", 30000);
    rig.frontend.deliver(m);
    EXPECT_FALSE(rig.tokenSeller().clearingOpen());
    EXPECT_EQ(rig.sent(11).back().message.getString("message"), "");
    EXPECT_FALSE(rig.tokenSeller().reportPending());
}

// Each device's status heads its own buttons, and "模拟存币软件" stands over exactly the two
// buttons that play the front-end.
TEST_F(CoinWindowsTest, PageTellsTheDevicesAndTheFrontEndsButtonsApart) {
    CoinPage page(*rig.seller, *rig.saver, nullptr);
    auto* grid = dynamic_cast<QGridLayout*>(page.layout());
    ASSERT_NE(grid, nullptr);
    struct Cell {
        int row, column, columns;
    };
    const auto cell = [&](const char* name) {
        Cell c{-1, -1, 0};
        int rows = 0;
        grid->getItemPosition(grid->indexOf(page.findChild<QWidget*>(name)), &c.row, &c.column,
                              &rows, &c.columns);
        return c;
    };
    const Cell seller = cell("Label10");
    const Cell machine = cell("labSaveCoin");
    const Cell frontEnd = cell("Label18");
    for (const char* name : {"btnSellerReplyOK", "btnSellerReplyHand1", "RzBitBtn2"}) {
        EXPECT_GT(cell(name).row, seller.row) << name;
        EXPECT_LT(cell(name).row, machine.row) << name;
    }
    for (const char* name : {"Button14", "Button19", "Button21", "Button22"}) {
        EXPECT_GT(cell(name).row, machine.row) << name;
        EXPECT_LT(cell(name).row, frontEnd.row) << name;
    }
    const Cell allow = cell("Button23");
    const Cell deposit = cell("Button20");
    EXPECT_EQ(allow.row, frontEnd.row + 1);
    EXPECT_EQ(deposit.row, frontEnd.row + 1);
    EXPECT_EQ(frontEnd.column, std::min(allow.column, deposit.column));
    EXPECT_EQ(frontEnd.columns, 2);
    EXPECT_EQ(std::abs(allow.column - deposit.column), 1);
    // Nothing else shares the front-end's row of buttons.
    for (int column = 2; column < ModulePage::kColumns; ++column) {
        EXPECT_EQ(grid->itemAtPosition(allow.row, column), nullptr) << column;
    }
    EXPECT_EQ(cell("labSaveCoinNum").row, machine.row);
    EXPECT_EQ(cell("labHaveOut").row, machine.row);
}

TEST_F(CoinWindowsTest, PageButtonsLabelsAndTheDoubleClick) {
    CoinPage page(*rig.seller, *rig.saver, nullptr);
    EXPECT_EQ(page.objectName(), "tabCoinMach");
    EXPECT_EQ(page.findChild<QPushButton*>("RzBitBtn2")->text(), QStringLiteral("重复报告"));
    EXPECT_EQ(page.findChild<QPushButton*>("Button14")->text(), QStringLiteral("回复 成功"));
    EXPECT_EQ(page.findChild<QPushButton*>("Button15")->text(), QStringLiteral("回复  失败"));
    for (const char* name :
         {"btnSellerReplyOK", "btnSellerReplyERR", "btnSellerTestLink", "btnSellerResend",
          "btnSellerReplyHand", "btnSellerReplyHand1", "Button16", "Button17", "Button18",
          "Button19", "Button23", "Button20", "Label18", "labSaveCoinNum", "labHaveOut"}) {
        EXPECT_NE(page.findChild<QWidget*>(name), nullptr) << name;
    }
    page.findChild<QPushButton*>("btnSellerReplyOK")->click();
    page.findChild<QPushButton*>("Button18")->click();
    EXPECT_EQ(rig.sellerFrames, std::vector<std::string>{"EA EA 00 00 00 29 00 29"});
    EXPECT_EQ(rig.saverFrames, std::vector<std::string>{"EA EA 03 00 00 01 00 04"});
    rig.fromSaver("EA EA 04 00 05 01 00 0A");
    page.refresh();
    EXPECT_EQ(page.labSaveCoinNum->text(), "5");
    EXPECT_EQ(page.labHaveOut->text(), "5");
    EXPECT_EQ(page.labSaveCoin->text(), QStringLiteral("存币机--连接"));
    EXPECT_EQ(page.Label10->text(), QStringLiteral("售币机--末连接"));
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(2, 2),
                      page.Label10->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(page.Label10, &click);
    EXPECT_EQ(rig.frontend.heartbeats, 1);
}

} // namespace
} // namespace devctl::coins
