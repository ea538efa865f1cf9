#include "core/clock.h"
#include "core/inifile.h"
#include "core/logger.h"
#include "core/settings.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

class SettingsTest : public ::testing::Test {
  protected:
    SettingsTest() : ini(dir.file("devctl.ini")), log(dir.path(), clock) { log.setMemoSink(&memo); }

    Settings load(const std::string& text) {
        writeFile(ini.path(), text);
        EXPECT_TRUE(ini.load());
        Settings s;
        loadSettings(ini, s);
        return s;
    }

    TempDir dir;
    IniFile ini;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 0, 0, 0, 0})};
    test::RecordingMemo memo;
    Logger log;
};

TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
    Settings s;
    ASSERT_TRUE(ini.load());
    loadSettings(ini, s);
    EXPECT_EQ(s.ip, "127.0.0.1");
    EXPECT_EQ(s.port, 3456);
    EXPECT_EQ(s.codeLeft, 1);
    EXPECT_TRUE(s.ticketCopy);
    EXPECT_EQ(s.saveTicketPort, 38000);
    EXPECT_EQ(s.localPort, 23460);
    EXPECT_EQ(s.labelPrinterIP, "192.168.0.52");
    EXPECT_EQ(s.labelPrinterPort, "9100");
    EXPECT_FALSE(s.debugLogFile);
    for (int n = 1; n <= kSlotCount; ++n) {
        const SlotSettings& slot = s.slots[static_cast<std::size_t>(n)];
        EXPECT_EQ(slot.use, n != 7) << n;
        EXPECT_EQ(slot.port, "COM" + std::to_string(n));
        EXPECT_EQ(slot.baud, 9600);
        EXPECT_EQ(slot.type, n);
    }
}

TEST_F(SettingsTest, LoadingRules) {
    struct Case {
        const char* ini;
        std::string Settings::*field;
        const char* expected;
    };
    const Case strings[] = {
        {"[Config]\nIP=\n", &Settings::ip, "127.0.0.1"},
        {"[Config]\nIP=   \n", &Settings::ip, "127.0.0.1"},
        {"[Config]\nIP=10.0.0.9\n", &Settings::ip, "10.0.0.9"},
    };
    for (const Case& c : strings) {
        EXPECT_EQ(load(c.ini).*c.field, c.expected) << c.ini;
    }
    EXPECT_EQ(load("[Config]\nport=0\n").port, 3456);
    EXPECT_EQ(load("[Config]\nport=4000\n").port, 4000);
    EXPECT_EQ(load("[Config]\nport=12ab\n").port, 3456);
    EXPECT_TRUE(load("[Config]\nDebugLogFile=1\n").debugLogFile);
    EXPECT_FALSE(load("[Config]\nDebugLogFile=2\n").debugLogFile);
    EXPECT_EQ(load("[config]\nip=10.1.1.1\n").ip, "10.1.1.1"); // names ignore case
    const auto ports = load("[SerialPorts]\nCOM1=/dev/ttyUSB0\nCOM3=/dev/pts/7\n").serialPorts;
    EXPECT_EQ(ports, (std::map<std::string, std::string>{{"COM1", "/dev/ttyUSB0"},
                                                         {"COM3", "/dev/pts/7"}}));
}

TEST_F(SettingsTest, DepositLinkFollowsSlotSeven) {
    Settings s = load("[Config]\nSaveTicketEnable=1\n[ConfigComm7]\nComm7Port=COM7\n");
    EXPECT_FALSE(s.slots[7].use);
    EXPECT_FALSE(s.saveTicketEnable);
    EXPECT_FALSE(s.depositLinkMode);
    s = load("[Config]\nSaveTicketEnable=0\n[ConfigComm7]\nComm7Use=1\n");
    EXPECT_TRUE(s.saveTicketEnable);
    EXPECT_TRUE(s.depositLinkMode);
}

TEST_F(SettingsTest, SetupTabFollowsLoadedValues) {
    Settings s = load("[Config]\nCodeLeft=0\nprint_x=-5\nTicketPrintName=Gone\nPrintReceipt=1\n"
                      "RFIDReader=1\n[ConfigComm2]\nComm2Use=0\n");
    SetupValues v;
    v.ticket = false;
    fillSetupTab(s, v, {"Office", "Brother HL"});
    EXPECT_TRUE(v.codeRight);
    EXPECT_FALSE(v.codeLeft);
    EXPECT_EQ(v.pointX, "-5");
    EXPECT_TRUE(v.card);
    EXPECT_FALSE(v.qrCode);
    EXPECT_TRUE(v.ticket);
    EXPECT_TRUE(v.receipt);
    EXPECT_TRUE(v.rfid);
    EXPECT_TRUE(v.simCard);
    EXPECT_EQ(v.printerIndex, -1);
    EXPECT_EQ(s.printerIndex, -1);

    s = load("[Config]\nCodeLeft=5\nTicketPrintName=Brother HL\n");
    v.codeLeft = false;
    v.codeRight = true;
    fillSetupTab(s, v, {"Office", "Brother HL"});
    EXPECT_TRUE(v.codeRight); // a CodeLeft other than 0 or 1 leaves both buttons as they are
    EXPECT_EQ(v.printerIndex, 1);
}

TEST_F(SettingsTest, ApplyKeepsUnknownKeysAndCommentsAndRoundTrips) {
    const std::string original = "; kiosk 12 settings\n[Config]\nIP=10.0.0.5\nVenueCode=AB7\n"
                                 "[ConfigComm7]\nComm7Use=1\n[Custom]\n; keep me\nx=1\n";
    Settings s = load(original);
    SetupValues v;
    fillSetupTab(s, v, {});
    v.pointX = "12";
    v.pointY = "-3";
    v.codeRight = true;
    v.codeLeft = false;
    v.receipt = true;
    v.card = false;
    takeSetupTab(v, s);
    ASSERT_TRUE(saveSettings(ini, s, v));

    const std::string text = readFile(ini.path());
    for (const char* kept :
         {"; kiosk 12 settings", "VenueCode=AB7", "; keep me", "x=1", "IP=10.0.0.5", "print_x=12",
          "print_y=-3", "CodeLeft=0", "PrintReceipt=1", "Comm1Use=0", "SaveTicketEnable=1",
          "ReadSimCard=1"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    EXPECT_EQ(text.find("sCardPassword"), std::string::npos); // read-only keys are not written
    EXPECT_EQ(text.find("SignKey"), std::string::npos);

    ASSERT_TRUE(ini.load());
    Settings again;
    loadSettings(ini, again);
    EXPECT_EQ(again.printX, 12);
    EXPECT_EQ(again.codeLeft, 0);
    EXPECT_TRUE(again.printReceipt);
    EXPECT_FALSE(again.slots[1].use);
}

TEST_F(SettingsTest, ApplyConversionErrors) {
    Settings s = load("[Config]\nprint_x=4\n");
    SetupValues v;
    fillSetupTab(s, v, {});
    v.pointX = "4a";
    EXPECT_THROW(takeSetupTab(v, s), ConversionError);
    EXPECT_EQ(s.printX, 4);

    v.pointX = "9";
    v.remotePort = "port";
    takeSetupTab(v, s);
    EXPECT_THROW(saveSettings(ini, s, v), ConversionError);
    const std::string text = readFile(ini.path());
    EXPECT_NE(text.find("print_x=9"), std::string::npos); // written before the failing field
    EXPECT_NE(text.find("RemoteHost="), std::string::npos);
    EXPECT_EQ(text.find("LocalPort="), std::string::npos); // after it
}

// Loads the unreadable file at `path`, then saves it as the exit and Apply do: it runs on the
// defaults and stays as it was.
void expectNeverWrittenOver(const std::string& path, const std::string& what) {
    const std::string before = test::entrySnapshot(path);
    IniFile file(path);
    EXPECT_FALSE(file.load()) << what;
    EXPECT_NE(file.errorText().find(path), std::string::npos) << what;
    Settings s;
    loadSettings(file, s);
    EXPECT_EQ(s.ip, "127.0.0.1") << what << ": runs on the defaults";

    file.writeInt("CoinSeller", "TransSN", 77); // what the exit saves
    EXPECT_FALSE(file.save()) << what;
    EXPECT_NE(file.errorText().find("not written over"), std::string::npos) << what;
    SetupValues v;
    fillSetupTab(s, v, {});
    EXPECT_FALSE(saveSettings(file, s, v)) << what;
    v.remotePort = "port";
    try {
        saveSettings(file, s, v);
        ADD_FAILURE() << what << ": no conversion error";
    } catch (const ConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("not written over"), std::string::npos) << what;
    }
    EXPECT_EQ(test::entrySnapshot(path), before) << what;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << what;
}

TEST_F(SettingsTest, FileThatExistsButCannotBeReadIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"a folder",
         [](const std::string& path) {
             std::filesystem::create_directory(path);
             writeFile(path + "/notes.txt", "kept");
         }},
        {"a link to itself",
         [](const std::string& path) {
             ::symlink(path.c_str(), path.c_str());
         }},
        {"a link to nowhere",
         [](const std::string& path) {
             ::symlink((path + ".gone").c_str(), path.c_str());
         }},
    };
    for (const Case& c : cases) {
        const TempDir own;
        c.make(own.file("devctl.ini"));
        expectNeverWrittenOver(own.file("devctl.ini"), c.what);
    }
}

TEST_F(SettingsTest, FileWithoutReadPermissionIsNeverWrittenOver) {
    writeFile(ini.path(), "[Config]\nIP=10.0.0.9\n[CoinSeller]\nTransSN=5\n");
    ::chmod(ini.path().c_str(), 0);
    if (::access(ini.path().c_str(), R_OK) == 0) {
        GTEST_SKIP() << "the superuser reads a file of mode 000 all the same";
    }
    expectNeverWrittenOver(ini.path(), "mode 000");
}

TEST_F(SettingsTest, KillDuringSaveNeverLeavesABrokenFile) {
    Settings s = load("[Config]\nIP=10.9.8.7\n");
    SetupValues v;
    fillSetupTab(s, v, {});
    for (std::string& sn : v.ticketSN) {
        sn.assign(3000, 'S'); // a larger file makes a torn write likely without the rename
    }
    ASSERT_TRUE(saveSettings(ini, s, v));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                IniFile own(ini.path());
                saveSettings(own, s, v);
            }
        }
        usleep(static_cast<useconds_t>(2000 + round * 700));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string text = readFile(ini.path());
        EXPECT_NE(text.find("IP=10.9.8.7"), std::string::npos) << round;
        EXPECT_NE(text.find("Ticket3SN=" + v.ticketSN[2]), std::string::npos) << round;
    }
}

} // namespace
} // namespace devctl
