/*
 * Builds the controller's main window in a temporary folder and checks it through its widgets, its
 * devctl.ini and the files it writes. The MainWindowTest fixture writes the settings before the
 * window is built, because the window reads them when it is constructed. Widgets are found by
 * object name through window->control(). Language radio buttons switch every caption. Each modal
 * exit question is answered by a polling timer that is armed before the blocking call. Timestamps
 * and log-file names depend on a VirtualClock that only moves when it is advanced.
 */
#include "app/shell/mainwindow.h"
#include "support/tempdir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace devctl {
namespace {

using test::readFile;
using test::TempDir;

// Answers the next modal message box with `button` and records its caption and text.
struct ModalAnswer {
    // The caption and text of the last box answered. yes and no stay as they were when the box
    // lacks either of those buttons.
    QString caption;
    QString text;
    QString yes; // the texts of the Yes and No buttons
    QString no;
    // Counts the boxes answered, so a reused ModalAnswer shows how many questions were asked in
    // all.
    int asked = 0;
};

// Must be called before the call that opens the box, since close() blocks in the box's own event
// loop. The timer fires inside that nested loop every 5 ms. It stops and deletes itself after one
// answer, so each call answers exactly one box. `seen` must stay alive until then.
void answerNextBox(QMessageBox::StandardButton button, ModalAnswer* seen) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Until a message box is the active modal widget, each tick returns and polls again.
        if (box == nullptr) {
            return;
        }
        seen->caption = box->windowTitle();
        seen->text = box->text();
        if (box->button(QMessageBox::Yes) != nullptr && box->button(QMessageBox::No) != nullptr) {
            seen->yes = box->button(QMessageBox::Yes)->text();
            seen->no = box->button(QMessageBox::No)->text();
        }
        ++seen->asked;
        // Clicking the button ends the modal loop, so the blocking call returns with this answer.
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        // Nothing leaves loopback: the front-end on a loopback address of its own, the label
        // printer writing to a file. No reader of the machine's pcscd (the simulated kiosk may run
        // one) is the test's.
        test::writeFile(dir.file("devctl.ini"), "[Config]\nIP=127.0.0.2\nport=4567\n"
                                                "MifareReader=No Such Reader\n"
                                                "[CoinSeller]\nTransSN=42\n[LabelPrinter]\n"
                                                "Output=" +
                                                    dir.file("label.prn") + "\n");
        window = std::make_unique<TfrmCtrlMain>(dir.path(), clock);
        window->show();
    }
    // The language is global state outside the window, so a test that switched it would otherwise
    // leave the next test in English or BIG5.
    ~MainWindowTest() override { setLanguage(Language::GB); }
    // A missing control records a failure naming it but still returns nullptr, so the test goes
    // on.
    template <class T> T* get(const char* name) {
        auto* w = qobject_cast<T*>(window->control(QString::fromLatin1(name)));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Looks the page up by object name and reads the caption of the tab that holds it.
    QString tabText(const char* tabs, const char* page) {
        auto* t = get<QTabWidget>(tabs);
        return t->tabText(t->indexOf(get<QWidget>(page)));
    }
    // click() emits clicked as well as toggled, as a user's click would, which setChecked alone
    // does not.
    void select(const char* radio) { get<QRadioButton>(radio)->click(); }
    // Saves a picture of the window when DEVCTL_SHOT_DIR names a folder, for people to look at.
    void shot(const char* name) {
        if (const char* dirName = std::getenv("DEVCTL_SHOT_DIR")) {
            // Lets pending layout and paint events run, so grab() renders the window as it now
            // looks.
            QApplication::processEvents();
            window->grab().save(QString::fromLocal8Bit(dirName) + "/" + name + ".png");
        }
    }

    TempDir dir;
    // A fixed clock, so the timestamps in log lines and the month in the log-file names are known
    // in advance.
    VirtualClock clock{fromLocalTime({2024, 3, 1, 8, 5, 9, 0})};
    std::unique_ptr<TfrmCtrlMain> window;
};

TEST_F(MainWindowTest, StartsInGbWithTheCaptionsOfTheStartUp) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("设备控制器----10.2.61 DEBUG"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("plTitleCaption"))->text(),
              QStringLiteral("自助设备控制中心 "));
    EXPECT_EQ(tabText("pcMain", "tsLog"), QStringLiteral("日志"));
    EXPECT_EQ(tabText("pcMain", "tsSetup"), QStringLiteral("设置"));
    EXPECT_EQ(tabText("pcShowLog", "tsDebug"), QStringLiteral("调试日志"));
    EXPECT_EQ(tabText("RzPageControl1", "tabCoinMach"), QStringLiteral("售币"));
    EXPECT_EQ(get<QPushButton>("btnStart")->text(), QStringLiteral("启动"));
    EXPECT_TRUE(get<QCheckBox>("chkShowHex")->isChecked());
    EXPECT_EQ(get<QLabel>("Label5")->text(), QStringLiteral("端口"));
    // Shown: hidden test pages, the debug page selected.
    auto* pages = get<QTabWidget>("RzPageControl1");
    // The card-selling page starts hidden while the ticket-deposit page shows.
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(get<QWidget>("tabSaleCard"))));
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(get<QWidget>("tabTicketSave"))));
    // Index 1 of pcShowLog is the debug log page.
    EXPECT_EQ(get<QTabWidget>("pcShowLog")->currentIndex(), 1);
    EXPECT_EQ(get<QLineEdit>("edtLocalPort")->text(), QStringLiteral("23460"));
}

TEST_F(MainWindowTest, EnglishAndBig5Captions) {
    // Each language switch retranslates the title, tabs, labels and combo items right away, with
    // no restart.
    select("rbLangEn");
    shot("english");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("IO Controler ----10.2.61 DEBUG"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("plTitleCaption"))->text(),
              QStringLiteral("Kiosk Device Controller"));
    EXPECT_EQ(tabText("pcMain", "tsMqttSvr"), QStringLiteral("MQ Service"));
    EXPECT_EQ(get<QCheckBox>("chkShowHex")->text(), QStringLiteral("Hex Reve"));
    EXPECT_EQ(get<QComboBox>("cbbTicketFormat")->itemText(0), QStringLiteral("Ticket(LBK425)"));
    select("rbBIG5");
    shot("big5");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("設備控制器----10.2.61 DEBUG"));
    EXPECT_EQ(tabText("RzPageControl1", "tabSaleCard"), QStringLiteral("發卡"));
    // The radio buttons set the global language, not only the captions.
    EXPECT_EQ(currentLanguage(), Language::BIG5);
    select("rbLangGB");
    EXPECT_EQ(tabText("RzPageControl1", "tabSaleCard"), QStringLiteral("发卡"));
}

TEST_F(MainWindowTest, LanguageChangeShowsTheLoadedTicketFormatAgain) {
    auto* format = get<QComboBox>("cbbTicketFormat");
    EXPECT_EQ(format->currentIndex(), 0);
    // The index is changed without Apply, so the loaded settings still hold format 0.
    format->setCurrentIndex(4); // chosen, never applied
    select("rbLangEn");
    // The language change refills the combo box and selects the loaded value again, which drops
    // the unapplied choice.
    EXPECT_EQ(format->currentIndex(), 0);
    select("rbLangGB");
}

// Each device page comes from its module, with its label and test buttons.
TEST_F(MainWindowTest, DevicePagesFollowTheModuleListWithTheirOwnWidgets) {
    auto* pages = get<QTabWidget>("RzPageControl1");
    QStringList names;
    for (int i = 0; i < pages->count(); ++i) {
        names << pages->widget(i)->objectName();
    }
    EXPECT_EQ(names, QStringList({"tabScanCard", "tabCardReader", "tabTicketPrint", "tabSaleCard",
                                  "tabCoinMach", "tabTicketSave", "tabIOCtrl", "tabTicketer"}));
    // One slow tick lets the modules fill their pages before the shots are taken.
    window->controller().loop.slowTick();
    for (int i = 0; i < pages->count(); ++i) {
        // Hidden pages are made visible only so that every page can be photographed.
        pages->setTabVisible(i, true);
        pages->setCurrentIndex(i);
        shot(("page-" + names[i]).toLatin1().constData());
    }
    EXPECT_TRUE(get<QPushButton>("sailcard")->isEnabled());
    EXPECT_TRUE(get<QPushButton>("btnSellerReplyOK")->isEnabled());
    // This button has no action attached, so it is disabled.
    EXPECT_FALSE(get<QPushButton>("Button21")->isEnabled()); // no action
    EXPECT_EQ(get<QPushButton>("RzBitBtn2")->text(), QStringLiteral("重复报告"));
    EXPECT_EQ(get<QCheckBox>("chkSensor4")->text(), QStringLiteral("Sensor4"));
    // The status labels show what the modules reported on the last slow tick.
    window->controller().loop.slowTick();
    EXPECT_EQ(get<QLabel>("Label8")->text(), QStringLiteral("发卡机--末连接 OutCard Timeout=0"));
    EXPECT_EQ(get<QLabel>("Label11")->text(), QStringLiteral("扫码/读卡器--末连接"));
    EXPECT_EQ(get<QLabel>("lblStatus")->text(), QStringLiteral("0000")); // no reader test yet
    // The front-end address from the ini is shown with Fail!, since no one listens on it.
    EXPECT_EQ(get<QLabel>("labIPAddr")->text(), QStringLiteral("127.0.0.2:4567 Fail!"));
    // The ticket eater's slot is off by default, and its deposit link with it.
    EXPECT_EQ(get<QLabel>("labSaveTicket")->text(), QStringLiteral("127.0.0.1:38000 Off"));
    EXPECT_FALSE(get<QPushButton>("btnTicketerA")->isEnabled());
}

// The token seller and coin deposit page takes its captions from the window's list.
TEST_F(MainWindowTest, CoinPageInBothLanguages) {
    auto* pages = get<QTabWidget>("RzPageControl1");
    pages->setCurrentWidget(get<QWidget>("tabCoinMach"));
    window->controller().loop.slowTick();
    shot("page-tabCoinMach-gb");
    EXPECT_EQ(get<QLabel>("Label18")->text(), QStringLiteral("模拟存币软件"));
    EXPECT_EQ(get<QPushButton>("Button23")->text(), QStringLiteral("允许启动数币"));
    EXPECT_EQ(get<QLabel>("Label10")->text(), QStringLiteral("售币机--末连接"));
    select("rbLangEn");
    window->controller().loop.slowTick();
    shot("page-tabCoinMach-en");
    EXPECT_EQ(get<QLabel>("Label18")->text(), QStringLiteral("Pos Simulater;"));
    EXPECT_EQ(get<QPushButton>("Button23")->text(), QStringLiteral("Allow Counting"));
    EXPECT_EQ(get<QPushButton>("RzBitBtn2")->text(), QStringLiteral("重复报告"));
    // The English table has no entry for this status text, so the label becomes empty.
    EXPECT_EQ(get<QLabel>("Label10")->text(), QString()); // the status texts have no English
    select("rbLangGB");
}

TEST_F(MainWindowTest, StartButtonTogglesAndKeepsItsStateAcrossLanguages) {
    auto* start = get<QPushButton>("btnStart");
    // The same button starts and stops the devices, and its caption follows the state.
    start->click();
    EXPECT_TRUE(window->controller().devicesStarted());
    EXPECT_EQ(start->text(), QStringLiteral("停止"));
    select("rbLangEn");
    // A language change redraws the caption for the current state instead of resetting it to
    // Start.
    EXPECT_EQ(start->text(), QStringLiteral("Stop"));
    select("rbLangGB");
    start->click();
    EXPECT_FALSE(window->controller().devicesStarted());
    EXPECT_EQ(start->text(), QStringLiteral("启动"));
}

TEST_F(MainWindowTest, CloseAsksUntilYesThenSavesTransSN) {
    ModalAnswer seen;
    // The first answer is No: close() is refused and the exit is not confirmed.
    answerNextBox(QMessageBox::No, &seen);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(seen.caption, QStringLiteral("询问"));
    EXPECT_EQ(seen.text, QStringLiteral("是否退出 设备控制器 ?"));
    EXPECT_FALSE(window->controller().exitConfirmed);
    answerNextBox(QMessageBox::Yes, &seen);
    EXPECT_TRUE(window->close());
    // Two, because the same ModalAnswer counted both questions.
    EXPECT_EQ(seen.asked, 2);
    // The close saves the settings again, and TransSN keeps the value loaded at start.
    EXPECT_NE(readFile(dir.file("devctl.ini")).find("TransSN=42"), std::string::npos);
}

TEST_F(MainWindowTest, ExitQuestionButtonsSpeakTheWindowsLanguage) {
    struct Case {
        const char* radio;
        const char* caption;
        const char* yes;
        const char* no;
    };
    // Each case picks a language and checks that the question's caption and both button texts
    // follow it. The list ends on GB.
    const Case cases[] = {
        {"rbLangGB", "询问", "是(&Y)", "否(&N)"},
        {"rbLangEn", "Question", "&Yes", "&No"},
        {"rbBIG5", "詢問", "是(&Y)", "否(&N)"},
        {"rbLangGB", "询问", "是(&Y)", "否(&N)"},
    };
    for (const Case& c : cases) {
        select(c.radio);
        ModalAnswer seen;
        answerNextBox(QMessageBox::No, &seen);
        EXPECT_FALSE(window->close());
        EXPECT_EQ(seen.caption, QString::fromUtf8(c.caption)) << c.radio;
        EXPECT_EQ(seen.yes, QString::fromUtf8(c.yes)) << c.radio;
        EXPECT_EQ(seen.no, QString::fromUtf8(c.no)) << c.radio;
    }
    // Translating the box's buttons must leave no QtTranslation line in the error log.
    EXPECT_EQ(readFile(dir.file("log/Ctrl_Log_err2403.log")).find("QtTranslation"),
              std::string::npos);
}

TEST_F(MainWindowTest, TrayExitYesClosesWithoutASecondQuestion) {
    ModalAnswer seen;
    answerNextBox(QMessageBox::Yes, &seen);
    // Opens the tray menu, whose Exit item asks the question once and then closes.
    window->controller().ppTrayPopup();
    window->mnuExitClick();
    EXPECT_EQ(seen.asked, 1);
    // After Yes the window is closed at once and the tray menu is marked closed.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->controller().trayMenuOpen);
}

TEST_F(MainWindowTest, ApplyWritesTheSetupTabAndReloads) {
    get<QLineEdit>("edtPointX")->setText(QStringLiteral("15"));
    // Code on the right is stored as CodeLeft=0.
    get<QRadioButton>("rbCodeRight")->setChecked(true);
    get<QCheckBox>("chkReceipt")->setChecked(true);
    get<QLineEdit>("edtServer")->setText(QStringLiteral("fwd.example"));
    get<QPushButton>("btnSetupApply")->click();
    const std::string ini = readFile(dir.file("devctl.ini"));
    for (const char* expected : {"print_x=15", "CodeLeft=0", "PrintReceipt=1",
                                 "RemoteHost=fwd.example", "IP=127.0.0.2", "port=4567"}) {
        EXPECT_NE(ini.find(expected), std::string::npos) << expected;
    }
    get<QCheckBox>("chkReceipt")->setChecked(false);
    // Cancel reloads the page from the saved ini, which brings back the checkbox that Apply wrote.
    get<QPushButton>("btnSetupCancel")->click();
    EXPECT_TRUE(get<QCheckBox>("chkReceipt")->isChecked());
}

// The setup page's test print applies the page first, so the label shows what the page says:
// with 上下调整 15 the title, drawn at x 220 + 15, is the first graphic of the label.
TEST_F(MainWindowTest, Button1AppliesTheSetupPageThenPrintsTheTestTicket) {
    auto* button = get<QPushButton>("Button1");
    ASSERT_TRUE(button->isEnabled());
    // Set without Apply: Button1 is expected to apply it itself before printing.
    get<QLineEdit>("edtPointX")->setText(QStringLiteral("15"));
    button->click();
    EXPECT_NE(readFile(dir.file("devctl.ini")).find("print_x=15"), std::string::npos);
    const std::string label = readFile(dir.file("label.prn"));
    EXPECT_NE(label.find("\nGW235,"), std::string::npos) << label.substr(0, 80);
    EXPECT_NE(label.find("\nP1\n"), std::string::npos);
    // The test print also saves its barcode as a bitmap under TicketBarcode.
    EXPECT_TRUE(std::filesystem::exists(dir.file("TicketBarcode/66901024000012.bmp")));
}

TEST_F(MainWindowTest, ApplyWithAFieldThatIsNoNumberLogsItAndStopsBeforeTheReload) {
    struct Case {
        const char* pointX;
        const char* remotePort;
        const char* logged;
        bool partlyWritten; // the keys before the forwarding ports
    };
    // print_x fails before anything is written, so the ini stays byte for byte the same.
    // RemotePort fails after print_x=9 was written but before the local port key.
    const Case cases[] = {
        {"4a", "23460", "AppEventException '4a' is not a valid integer value (print_x)", false},
        {"9", "port", "AppEventException 'port' is not a valid integer value (RemotePort)", true},
    };
    for (const Case& c : cases) {
        // Read anew for each case, because the second case starts from whatever the first left
        // behind.
        const std::string before = readFile(dir.file("devctl.ini"));
        get<QLineEdit>("edtPointX")->setText(QString::fromLatin1(c.pointX));
        get<QLineEdit>("edtRemotePort")->setText(QString::fromLatin1(c.remotePort));
        get<QPushButton>("btnSetupApply")->click();
        const std::string errors = readFile(dir.file("log/Ctrl_Log_err2403.log"));
        // Each error line starts with the clock's month-day and time followed by two spaces.
        EXPECT_NE(errors.find(std::string("03-01 08:05:09  ") + c.logged), std::string::npos)
            << errors;
        const std::string ini = readFile(dir.file("devctl.ini"));
        if (c.partlyWritten) {
            EXPECT_NE(ini.find("print_x=9"), std::string::npos) << ini;
            EXPECT_EQ(ini.find("LocalPort="), std::string::npos) << ini;
        } else {
            EXPECT_EQ(ini, before);
        }
        // A reload would have put the loaded values back into the fields.
        EXPECT_EQ(get<QLineEdit>("edtPointX")->text(), QString::fromLatin1(c.pointX));
        // The fields still hold the rejected text, which shows that the reload after a save never
        // ran.
        EXPECT_EQ(get<QLineEdit>("edtRemotePort")->text(), QString::fromLatin1(c.remotePort));
    }
}

// A devctl.ini that exists but cannot be read: the window runs on the defaults, and neither
// Apply nor the exit writes over the file; each refused save is one error line.
TEST(MainWindowUnreadableSettings, ApplyAndExitLeaveTheFileAsItIs) {
    // A plain test, not the fixture, because each case needs its own folder whose devctl.ini is
    // made unreadable before the window exists.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"a folder",
         [](const std::string& path) {
             // The path is a directory with a file inside, so the snapshot also covers its
             // contents.
             std::filesystem::create_directory(path);
             test::writeFile(path + "/notes.txt", "kept");
         }},
        {"a link to itself",
         [](const std::string& path) {
             ::symlink(path.c_str(), path.c_str());
         }},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string path = dir.file("devctl.ini");
        c.make(path);
        // Taken before the window starts, so any write or replacement during start, Apply or close
        // shows up as a difference.
        const std::string before = test::entrySnapshot(path);
        VirtualClock clock{fromLocalTime({2024, 3, 1, 8, 5, 9, 0})};
        TfrmCtrlMain window(dir.path(), clock);
        window.show();
        // Unreadable settings leave the defaults in place, where the address is 127.0.0.1.
        EXPECT_EQ(window.controller().settings.ip, "127.0.0.1") << c.what;
        auto* pointX = qobject_cast<QLineEdit*>(window.control(QStringLiteral("edtPointX")));
        ASSERT_NE(pointX, nullptr);
        pointX->setText(QStringLiteral("15"));
        qobject_cast<QPushButton*>(window.control(QStringLiteral("btnSetupApply")))->click();
        ModalAnswer seen;
        // Armed just before close(), which blocks on the exit question.
        answerNextBox(QMessageBox::Yes, &seen);
        EXPECT_TRUE(window.close()) << c.what;

        EXPECT_EQ(test::entrySnapshot(path), before) << c.what;
        const std::string errors = readFile(dir.file("log/Ctrl_Log_err2403.log"));
        // Restarting the search at at + 1 counts every occurrence, including overlapping ones.
        const auto count = [&errors](const std::string& text) {
            std::size_t n = 0;
            for (auto at = errors.find(text); at != std::string::npos;
                 at = errors.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        // Two loads (start and Apply), one save refused at Apply and one at close. Each refusal
        // adds one "not written over" line, so there are two.
        EXPECT_EQ(count("Load settings "), 2u) << c.what << ": at start and at Apply\n" << errors;
        EXPECT_EQ(count("Save settings "), 1u) << c.what << "\n" << errors;
        EXPECT_EQ(count("Save at close "), 1u) << c.what << "\n" << errors;
        EXPECT_EQ(count("not written over"), 2u) << c.what << "\n" << errors;
    }
}

TEST_F(MainWindowTest, DebugLogFileCopiesExactlyTheLinesOfTheDebugView) {
    auto* pos = get<QCheckBox>("chkPOS");
    auto* debugView = get<QPlainTextEdit>("mmDebug");
    frontend::FrontendLink& link = window->controller().frontend();
    const std::string file = dir.file("log/Ctrl_Log_debug240301.log");
    pos->setChecked(true);
    // Feeds a front-end object into the link as though it had arrived on the socket. With chkPOS
    // checked it is logged to the debug view.
    link.onData(R"({"cmd":98})");
    EXPECT_FALSE(debugView->toPlainText().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(file)) << "DebugLogFile is 0 unless set";

    std::string ini = readFile(dir.file("devctl.ini"));
    // Inserts the switch straight after the section header. 9 is the length of "[Config]\n".
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nDebugLogFile=1\n");
    test::writeFile(dir.file("devctl.ini"), ini);
    get<QPushButton>("btnSetupApply")->click(); // Apply loads the settings again
    debugView->clear();
    pos->setChecked(false);
    // With chkPOS unchecked nothing reaches the view, and the file stays absent too.
    link.onData(R"({"cmd":97})");
    EXPECT_FALSE(std::filesystem::exists(file)) << "the switches gate the file as the view";
    pos->setChecked(true);
    // Two objects in one chunk, so the file must take each line the view takes.
    link.onData(R"({"cmd":99}{"cmd":7})");
    ASSERT_FALSE(debugView->toPlainText().isEmpty());
    // The file holds the view's lines, each followed by a newline, while the view's text has none
    // after its last line.
    EXPECT_EQ(readFile(file), debugView->toPlainText().toStdString() + "\n");
}

TEST_F(MainWindowTest, PortRowsShowTheirParametersOnlyForComPorts) {
    // Any port not named COM hides the row's line parameters.
    get<QComboBox>("cbbPort1")->setCurrentText(QStringLiteral("USB2"));
    EXPECT_TRUE(get<QWidget>("edtBaute1")->isHidden());
    get<QComboBox>("cbbPort1")->setCurrentText(QStringLiteral("COM5"));
    EXPECT_TRUE(get<QWidget>("edtBaute1")->isHidden() == false);
    for (int format = 0; format < 6; ++format) {
        get<QComboBox>("cbbTicketFormat")->setCurrentIndex(format);
        // Only formats 1, 4 and 5 show the printer name and its label.
        const bool expected = format == 1 || format == 4 || format == 5;
        EXPECT_EQ(get<QWidget>("cbbPrinterName")->isHidden() == false, expected) << format;
        EXPECT_EQ(get<QWidget>("Label28")->isHidden() == false, expected) << format;
    }
}

TEST_F(MainWindowTest, RunLogShowsTheStartLines) {
    auto* memo = window->findChild<QWidget*>(QStringLiteral("mmRunLog"));
    ASSERT_NE(memo, nullptr);
    const std::string log = readFile(dir.file("log/Ctrl_Log_run2403.log"));
    EXPECT_NE(log.find("03-01 08:05:09  Start...Version=10.2.61 DEBUG, IP="), std::string::npos);
    // The local address is empty here, so the line ends in a space before the newline.
    EXPECT_NE(log.find("03-01 08:05:09  Local Address= \n"), std::string::npos);
}

} // namespace
} // namespace devctl
