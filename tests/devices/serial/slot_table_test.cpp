#include "devices/serial/fakes.h"
#include "devices/serial/slot_table.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace devctl::serial {
namespace {

using test::FakeFactory;
using test::RecordingFrontend;

class SlotTableTest : public ::testing::Test {
  protected:
    SlotTableTest()
        : clock(fromLocalTime({2024, 5, 6, 7, 8, 9, 10})), log(dir.path(), clock),
          table(settings, log, clock, counters, frontend, factory) {
        log.setMemoSink(&memo);
        log.start();
        settings.deviceSN = "K0042";
    }

    std::vector<std::string>& runLog() { return memo.lines[Memo::RunLog]; }
    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    std::string errorFile() {
        return devctl::test::readFile(dir.path() + "/log/Ctrl_Log_err2405.log");
    }
    // Only the given slots are enabled.
    void enableOnly(std::initializer_list<int> enabled) {
        for (int n = 1; n <= kSlotCount; ++n) {
            settings.slots[static_cast<std::size_t>(n)].use = false;
        }
        for (const int n : enabled) {
            settings.slots[static_cast<std::size_t>(n)].use = true;
        }
    }
    void setSlot(int n, const std::string& port, int type) {
        settings.slots[static_cast<std::size_t>(n)].port = port;
        settings.slots[static_cast<std::size_t>(n)].type = type;
    }
    // Installs a recorder for a kind and returns what it receives.
    std::vector<std::string>* record(int kind) {
        auto& chunks = received[kind];
        table.setKindHandler(kind, [&chunks](int, std::string_view b) { chunks.emplace_back(b); });
        return &chunks;
    }

    devctl::test::TempDir dir;
    VirtualClock clock;
    Logger log;
    devctl::test::RecordingMemo memo;
    Settings settings;
    LoopCounters counters;
    RecordingFrontend frontend;
    FakeFactory factory;
    SlotTable table;
    std::map<int, std::vector<std::string>> received;
};

// --- opening and closing ---

TEST_F(SlotTableTest, OpenAllWritesEachEnabledSlotsLinesInSlotOrderAndAppliesItsSettings) {
    settings.sellerProtocol = SellerProtocol::LYY2;
    settings.slots[4].baud = 19200;
    std::vector<std::string> runLogAtStartup;
    table.setIoCtrlStartup([&] { runLogAtStartup = runLog(); });

    table.openAll();

    const std::vector<std::string> expected = {
        "",
        "Open Card Comm Port=COM1, Baute=9600, Type=1",
        "  Open success!",
        "",
        "Open Sacnner Comm Port=COM2, Baute=9600, Type=2",
        "  Open success!",
        "",
        "Open CoinSeller Comm Port=COM3, Baute=9600, Type=3, Seller=LYY2",
        "  Open CoinSeller success!",
        "",
        "Open CoinSaver Comm Port=COM4, Baute=19200, Type=4",
        "  Open CoinSaver success!",
        "",
        "Open Comm Port=COM5, Baute=9600, Type=5",
        "  Open success!",
        "",
        "Open Bill Comm Port=COM6, Baute=9600, Type=6",
        "  Open success!",
        "",
        "Open IOCtrl Comm Port=COM8, Baute=9600, Type=8",
        "  Open IOCtrl success!",
        "",
    };
    EXPECT_EQ(runLog(), expected);
    // The IO controller's start-up ran after its open line, before its success line.
    ASSERT_FALSE(runLogAtStartup.empty());
    EXPECT_EQ(runLogAtStartup.back(), "Open IOCtrl Comm Port=COM8, Baute=9600, Type=8");

    EXPECT_TRUE(factory.port(7).opens.empty()); // slot 7 is off by default
    for (int n : {1, 2, 3, 4, 5, 6, 8}) {
        ASSERT_EQ(factory.port(n).opens.size(), 1u) << n;
        const auto& call = factory.port(n).opens[0];
        EXPECT_EQ(call.path, "/dev/ttyS" + std::to_string(n - 1));
        EXPECT_EQ(call.stopBits, n == 6 ? 2 : 1) << n;
    }
    EXPECT_EQ(factory.port(4).opens[0].baud, 19200);
    EXPECT_EQ(errorFile(), "");
}

TEST_F(SlotTableTest, FailingOpenLogsTheSlotsPrefixWithTheFirstLineBreakJoinedAndGoesOn) {
    const std::pair<int, const char*> prefixes[] = {
        {1, "Card CommSetActive "},
        {2, "Scanner CommSetActive "},
        {3, "CoinSeller CommSetActive "},
        {4, "CoinSaver CommSetActive "},
        {5, "CommSetActive "},
        {6, "Bill CommSetActive "},
        {7, "Save Ticket CommSetActive "},
        {8, "IOCtrl CommSetActive "},
    };
    for (const auto& [slot, prefix] : prefixes) {
        enableOnly({slot, slot == 1 ? 2 : 1});
        factory.port(slot).openError = "No such file\r\nor directory\r\nat all";
        runLog().clear();

        table.openAll();

        const std::string line =
            "05-06 07:08:09  " + std::string(prefix) + "No such file,or directory\r\nat all";
        const auto& lines = runLog();
        EXPECT_EQ(lines.size(), 7u) << slot;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << slot;
        EXPECT_NE(errorFile().find(line + "\n"), std::string::npos) << slot;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Open success!"), 1)
            << "the other slot still opens";
        table.closeAll();
        factory.port(slot).openError.clear();
    }
}

TEST_F(SlotTableTest, RestartLeavesSlot8OpenWithItsRoutineAndLogsItAlreadyOpen) {
    int startups = 0;
    std::vector<std::string> ioChunks;
    table.setIoCtrlStartup([&] { ++startups; });
    table.setIoCtrlHandler([&](int slot, std::string_view b) {
        EXPECT_EQ(slot, 8);
        ioChunks.emplace_back(b);
    });
    table.openAll();
    table.closeAll();
    for (int n : {1, 2, 3, 4, 5, 6}) {
        EXPECT_FALSE(table.isOpen(n)) << n;
    }
    EXPECT_TRUE(table.isOpen(8));

    settings.slots[8].type = 2; // a different kind does not rebind a port that stayed open
    runLog().clear();
    table.openAll();

    EXPECT_EQ(startups, 1);
    EXPECT_EQ(factory.port(8).opens.size(), 1u);
    EXPECT_NE(std::find(runLog().begin(), runLog().end(),
                        "05-06 07:08:09  IOCtrl CommSetActive Port is already open"),
              runLog().end());
    table.onReceive(8, "\xE1\x01");
    EXPECT_EQ(ioChunks, std::vector<std::string>{"\xE1\x01"});
    EXPECT_TRUE(frontend.sent.empty());
}

TEST_F(SlotTableTest, CloseAllTouchesOnlyEnabledSlotsAndStopsAtAFailingClose) {
    table.openAll();
    settings.slots[2].use = false; // switched off while open: neither opened nor closed
    factory.port(4).failClose = true;

    table.closeAll();

    EXPECT_FALSE(table.isOpen(1));
    EXPECT_TRUE(table.isOpen(2));
    EXPECT_EQ(factory.port(2).closes, 0);
    EXPECT_FALSE(table.isOpen(3));
    EXPECT_TRUE(table.isOpen(4));
    EXPECT_TRUE(table.isOpen(5));
    EXPECT_EQ(factory.port(5).closes, 0);
    EXPECT_EQ(factory.port(7).closes, 0);
    EXPECT_EQ(factory.port(8).closes, 0);
    EXPECT_EQ(errorFile(), "");
}

TEST_F(SlotTableTest, PortNamesResolveThroughTheMapAndRefusedMappingsOpenNothing) {
    enableOnly({1, 2, 5});
    setSlot(5, "/dev/ttyACM0", 5);
    settings.serialPorts = {{"COM1", "/dev/ttyUSB0"}, {"com2", "/tmp/not-a-device"}};
    table.openAll();

    EXPECT_EQ(factory.port(1).opens.at(0).path, "/dev/ttyUSB0");
    EXPECT_TRUE(factory.port(2).opens.empty());
    EXPECT_FALSE(table.isOpen(2));
    EXPECT_EQ(factory.port(5).opens.at(0).path, "/dev/ttyACM0");
    EXPECT_NE(errorFile().find("Scanner CommSetActive SerialPorts entry of COM2 is not a device "
                               "file under /dev/ (slot 2)"),
              std::string::npos);
}

// --- sending ---

TEST_F(SlotTableTest, SendToPortWritesToTheFirstOfSlots1To6CarryingTheName) {
    struct Case {
        const char* name;
        std::map<int, std::string> ports; // slot -> port name, on top of the defaults
        int expectedSlot;                 // 0: nothing is written anywhere
    };
    const Case cases[] = {
        {"COM3", {{2, "COM3"}, {5, "COM3"}}, 2},
        {"COM3", {{3, "COM7"}}, 0},
        {"COM3", {{3, "COM7"}, {7, "COM3"}, {8, "COM3"}}, 0},
        {"com1", {}, 0},
        {"COM6", {}, 6},
    };
    for (const Case& c : cases) {
        for (int n = 1; n <= kSlotCount; ++n) {
            setSlot(n, "COM" + std::to_string(n), n);
        }
        for (const auto& [slot, name] : c.ports) {
            setSlot(slot, name, slot);
        }
        enableOnly({1, 2, 3, 4, 5, 6, 7, 8});
        table.openAll();
        for (int n = 1; n <= 8; ++n) {
            factory.port(n).written.clear();
        }

        table.sendToPort(c.name, "ab", false);

        for (int n = 1; n <= 8; ++n) {
            const std::vector<std::string> expected =
                n == c.expectedSlot ? std::vector<std::string>{"ab"} : std::vector<std::string>{};
            EXPECT_EQ(factory.port(n).written, expected) << c.name << " slot " << n;
        }
        for (int n = 1; n <= 8; ++n) {
            factory.port(n).close();
        }
    }
}

TEST_F(SlotTableTest, SendToPortHexPathAndItsFailures) {
    enableOnly({1});
    table.openAll();
    auto& written = factory.port(1).written;

    table.sendToPort("COM1", "F201\r\n0003", true);
    table.sendToPort("COM1", "f2a", true); // odd trailing character ignored
    table.sendToPort("COM1", "", true);
    table.sendToPort("COM1", "\r\n", true);
    EXPECT_EQ(written, (std::vector<std::string>{std::string("\xF2\x01\x00\x03", 4), "\xF2"}));

    try {
        table.sendToPort("COM1", "F2 01", true);
        ADD_FAILURE() << "a blank inside hex data must fail";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "' 0' is not a valid hex value");
    }
    EXPECT_THROW(table.sendToPort("COM1", "0G", true), std::invalid_argument);
    EXPECT_EQ(written.size(), 2u);

    table.sendToPort("COM1", "F2 01", false); // without the flag the text's own bytes go out
    EXPECT_EQ(written.back(), "F2 01");

    table.closeAll();
    table.sendToPort("COM1", "F201", true); // dropped: the port is closed
    EXPECT_EQ(written.size(), 3u);
}

// --- receiving ---

TEST_F(SlotTableTest, ReceivePathResetsTheInputCounterAndTheAssemblyAfterAPause) {
    setSlot(5, "COM5", kKindV2);
    table.openAll();
    record(kKindV2);
    ReceiveAssembly& a = table.assembly(5);

    const struct {
        int pauseMs;
        bool reset;
    } steps[] = {{0, true}, {5, false}, {1, false}, {6, true}, {0, false}, {100, true}};
    for (const auto& step : steps) {
        clock.advance(step.pauseMs);
        a.syncCount = 2;
        a.byteCount = 17;
        counters.sinceSerialInput = 40;
        table.onReceive(5, "\xEC");
        EXPECT_EQ(counters.sinceSerialInput, 0);
        EXPECT_EQ(a.syncCount, step.reset ? 0 : 2) << step.pauseMs;
        EXPECT_EQ(a.byteCount, step.reset ? 0 : 17) << step.pauseMs;
    }
}

TEST_F(SlotTableTest, ChunksAreHandledUpToTheReceiveBufferSize) {
    table.openAll();
    auto* chunks = record(kKindDispenser);
    const std::string whole(4096, '\x5A');
    const std::string longer = std::string(4096, '\x11') + std::string(904, '\x22');

    table.onReceive(1, whole);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ(chunks->back(), whole);
    EXPECT_EQ(table.lastReceivedLength(), 4096u);

    table.onReceive(1, longer);
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_EQ(chunks->back(), std::string(4096, '\x11'));
    EXPECT_EQ(table.lastReceivedLength(), 4096u);
}

TEST_F(SlotTableTest, EachKindReachesItsRoutine) {
    for (int n = 1; n <= 7; ++n) {
        setSlot(n, "COM" + std::to_string(n), n);
    }
    enableOnly({1, 2, 3, 4, 5, 6, 7, 8});
    for (int kind : {1, 4, 5, 7}) {
        record(kind);
    }
    std::vector<std::string> io;
    table.setIoCtrlHandler([&](int, std::string_view b) { io.emplace_back(b); });
    table.openAll();

    for (int n = 1; n <= 8; ++n) {
        counters.sinceSerialInput = 9;
        table.onReceive(n, "s" + std::to_string(n));
        // Kinds 1..6 go through the common path; the ticket eater and IO controller do not.
        EXPECT_EQ(counters.sinceSerialInput, n <= 6 ? 0 : 9) << n;
    }
    EXPECT_EQ(received[1], std::vector<std::string>{"s1"});
    EXPECT_EQ(received[4], std::vector<std::string>{"s4"});
    EXPECT_EQ(received[5], std::vector<std::string>{"s5"});
    EXPECT_EQ(received[7], std::vector<std::string>{"s7"});
    EXPECT_EQ(io, std::vector<std::string>{"s8"});
    ASSERT_EQ(frontend.sent.size(), 1u); // slot 2: the scanner line
    EXPECT_EQ(frontend.sent[0].message.getString("card_id"), "7332");

    table.setKindHandler(kKindDispenser, nullptr); // back to no routine
    table.onReceive(1, "again");
    EXPECT_EQ(received[1].size(), 1u);
}

TEST_F(SlotTableTest, KindsOutside1To7OpenWithoutReceiveHandling) {
    enableOnly({1, 2});
    setSlot(1, "COM1", 0);
    setSlot(2, "COM2", 8);
    for (int kind = 1; kind <= 7; ++kind) {
        record(kind);
    }
    table.openAll();
    EXPECT_TRUE(table.isOpen(1));
    EXPECT_TRUE(table.isOpen(2));

    counters.sinceSerialInput = 12;
    table.onReceive(1, "x");
    table.onReceive(2, "y");
    EXPECT_EQ(counters.sinceSerialInput, 12);
    EXPECT_TRUE(frontend.sent.empty());
    for (int kind = 1; kind <= 7; ++kind) {
        EXPECT_TRUE(received[kind].empty()) << kind;
    }
}

// --- debug dumps ---

TEST_F(SlotTableTest, DispenserDumpFollowsItsSwitchAndSkipsTheChunkAfterAStatusCheck) {
    table.openAll();
    const std::string chunk("\x0A\xFF", 2);

    table.onReceive(1, chunk); // switch off
    log.switches.outCard = true;
    table.onReceive(1, chunk);
    table.suppressNextDump();
    table.onReceive(1, chunk);
    table.onReceive(1, chunk);
    table.suppressNextDump();
    log.switches.outCard = false;
    table.onReceive(1, chunk); // the suppressed chunk is used up with the switch off
    log.switches.outCard = true;
    table.onReceive(1, chunk);

    EXPECT_EQ(debug(),
              (std::vector<std::string>{"Rece: 0A  FF ", "Rece: 0A  FF ", "Rece: 0A  FF "}));
}

TEST_F(SlotTableTest, ScannerAndV2Dumps) {
    setSlot(2, "COM9", kKindScanner);
    table.openAll();
    const std::string chunk("AB\r", 3);

    log.switches.readCard = false;
    table.onReceive(2, chunk);
    log.switches.showHex = true;
    table.onReceive(5, chunk); // always dumped
    log.switches.showHex = false;
    table.onReceive(5, chunk);
    EXPECT_EQ(debug(), (std::vector<std::string>{"From COM5 DataLen=3", "Rece: 41 42 0D",
                                                 "From COM5 DataLen=3", "Rece:AB\r"}));

    debug().clear();
    log.switches.readCard = true;
    table.onReceive(2, chunk);
    ASSERT_EQ(debug().size(), 3u);
    EXPECT_EQ(debug()[0], "From COM9 DataLen=3");
    EXPECT_EQ(debug()[1], "Rece: 41 42 0D");
    EXPECT_EQ(debug()[2], "07:08:09.010 " + frontend.sent.back().message.serialize());
}

// --- scanner input line ---

TEST_F(SlotTableTest, ScannedCodeGoesToTheFrontendAndTheTicketEater) {
    bool saleWaiting = false;
    std::vector<std::string> forwarded;
    table.setTokenSaleWait([&] { return saleWaiting; });
    table.setTicketEaterScan([&](const std::string& hex) { forwarded.push_back(hex); });
    table.openAll();
    EXPECT_FALSE(table.scannerSeen());

    table.onReceive(2, std::string("\x0a\xbc\x7f", 3));
    saleWaiting = true;
    table.onReceive(2, "z");

    EXPECT_TRUE(table.scannerSeen());
    ASSERT_EQ(frontend.sent.size(), 1u);
    const auto& sent = frontend.sent[0];
    EXPECT_EQ(sent.message.serialize(), R"({"card_id":"0ABC7F","cmd":1,"deveceid":"K0042"})");
    EXPECT_TRUE(sent.options.awaitAnswer);
    EXPECT_TRUE(sent.options.restartSinceSend);
    EXPECT_TRUE(sent.options.signMessage);
    EXPECT_EQ(forwarded, (std::vector<std::string>{"0ABC7F", "7A"}));
}

// --- vanished ports ---

TEST_F(SlotTableTest, PortErrorIsLoggedOnceClosesThePortAndTheNextStartReopensIt) {
    table.openAll();

    table.onPortError(1, "Read error: the device was unplugged or closed");
    table.onPortError(1, "Read error: the device was unplugged or closed");
    table.onWriteError(3, "Input/output error");
    table.onWriteError(3, "Input/output error");

    EXPECT_FALSE(table.isOpen(1));
    const std::string err = errorFile();
    const std::string portLine =
        "Card CommError Port=COM1, Read error: the device was unplugged or closed";
    EXPECT_EQ(err.find(portLine), err.rfind(portLine));
    EXPECT_NE(err.find(portLine), std::string::npos);
    const std::string writeLine = "CoinSeller CommWrite Port=COM3, Input/output error";
    EXPECT_NE(err.find(writeLine), std::string::npos);
    EXPECT_EQ(err.find(writeLine), err.rfind(writeLine));
    EXPECT_TRUE(table.isOpen(3));

    table.closeAll();
    table.openAll();
    EXPECT_TRUE(table.isOpen(1));
    table.onPortError(1, "again");
    EXPECT_NE(errorFile().find("Card CommError Port=COM1, again"), std::string::npos);
}

} // namespace
} // namespace devctl::serial
