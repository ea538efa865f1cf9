/*
 * Tests SlotTable, which opens, closes, writes to and receives from the serial ports of numbered
 * slots described in Settings. It uses FakeFactory ports that record opens, writes and closes, and
 * that can be told to fail. The fixture builds a Logger on a temporary directory with a
 * VirtualClock, sends its lines to a RecordingMemo, and gives the same Settings, LoopCounters and
 * factory to the table. Each test changes settings or fake-port state, then checks the run log,
 * the error file and each fake port. Routines are bound per frame kind with bind, whose SlotWriter
 * sends to the first open slot of that kind; openAll comes before sending or receiving.
 */
#include "devices/serial/fakes.h"
#include "devices/serial/slot_table.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace devctl::serial {
namespace {

using test::FakeFactory;

// Frame kinds as the device modules bind them.
constexpr int kDispenserKind = 1;
constexpr int kScannerKind = 2;
// Slot 4 carries this kind by default, as its Type=4 open line shows, and several cases rely on
// that.
constexpr int kDepositKind = 4;
// Slot 5 carries this kind by default as well.
constexpr int kV2Kind = 5;

// Members are built in declaration order: dir and clock exist before log uses them, and table
// comes after everything it is given.
class SlotTableTest : public ::testing::Test {
  protected:
    // The fixed clock gives every timestamped line the same prefix. The table reads this same
    // Settings object later, so settings changed after construction are still seen, as every test
    // that edits them relies on.
    SlotTableTest()
        : clock(fromLocalTime({2024, 5, 6, 7, 8, 9, 10})), log(dir.path(), clock),
          table(settings, log, clock, counters, factory) {
        log.setMemoSink(&memo);
        log.start();
        settings.deviceSN = "K0042";
    }

    // Run-log lines in order. Tests clear this vector between steps so that only new output is
    // checked.
    std::vector<std::string>& runLog() { return memo.lines[Memo::RunLog]; }
    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    // Tests compare this with the empty string when nothing should have been logged as an error.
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
    // Changes only the port name and kind of slot n; its use flag and baud stay as they were.
    void setSlot(int n, const std::string& port, int type) {
        settings.slots[static_cast<std::size_t>(n)].port = port;
        settings.slots[static_cast<std::size_t>(n)].type = type;
    }
    // Binds a recorder to a kind and returns what it receives, as "<slot>:<bytes>".
    std::vector<std::string>* record(int kind) {
        // std::map keeps element references stable as other kinds are added, so both the lambda's
        // reference and the returned pointer stay valid for the fixture's life. Calling this again
        // for the same kind appends to the same vector.
        auto& chunks = received[kind];
        writers[kind] = table.bind(kind, [&chunks](int slot, std::string_view b) {
            chunks.push_back(std::to_string(slot) + ":" + std::string(b));
        });
        return &chunks;
    }

    devctl::test::TempDir dir;
    VirtualClock clock;
    Logger log;
    devctl::test::RecordingMemo memo;
    Settings settings;
    LoopCounters counters;
    FakeFactory factory;
    SlotTable table;
    // Keyed by kind. One test compares the whole map, so only recorded kinds may appear in it.
    std::map<int, std::vector<std::string>> received;
    // The writer returned by each kind's bind, used to send as that kind.
    std::map<int, SlotWriter> writers;
};

// --- opening and closing ---

TEST_F(SlotTableTest, OpenAllWritesEachEnabledSlotsLinesInSlotOrderAndAppliesItsSettings) {
    // The module of kind 3 (the token seller) names its protocol in its slots' open lines.
    table.bind(3, {}, [] { return std::string(", Seller=LYY2"); });
    // Only slot 4's baud changes, so only its open line and its fake's open call show 19200; the
    // others keep 9600.
    settings.slots[4].baud = 19200;

    table.openAll();

    // Each opened slot adds a blank line, an open line with port, baud and kind, and a success
    // line, with one blank line at the end. Slot 3's open line ends with the text returned by the
    // kind-3 bind's third argument, and slot 7 is absent.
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

    EXPECT_TRUE(factory.port(7).opens.empty()); // slot 7 is off by default
    // The default name COMn opens /dev/ttyS(n-1), so COM1 opens /dev/ttyS0 and COM8 opens
    // /dev/ttyS7. Only slot 6 opens with two stop bits.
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
    // Each slot has its own prefix, and slot 5 has nothing before CommSetActive. Slot 7 is off by
    // default but is switched on here through enableOnly.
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
        // The failing slot is paired with one other slot: slot 2 when slot 1 fails, and slot 1
        // otherwise.
        enableOnly({slot, slot == 1 ? 2 : 1});
        factory.port(slot).openError = "No such file\r\nor directory\r\nat all";
        runLog().clear();

        table.openAll();

        // The first line break becomes ","; the log writer escapes any later one.
        const std::string line =
            "05-06 07:08:09  " + std::string(prefix) + "No such file,or directory\\r\\nat all";
        const auto& lines = runLog();
        // Seven lines means three per slot plus the closing blank line, with the error line in
        // place of the failing slot's success line.
        EXPECT_EQ(lines.size(), 7u) << slot;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << slot;
        // The same line also goes to the error file, ending with a newline.
        EXPECT_NE(errorFile().find(line + "\n"), std::string::npos) << slot;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Open success!"), 1)
            << "the other slot still opens";
        // Closing the slots and clearing the error keeps the next round from starting with a port
        // already open or still failing.
        table.closeAll();
        factory.port(slot).openError.clear();
    }
}

TEST_F(SlotTableTest, RestartLeavesSlot8OpenWithItsRoutineAndLogsItAlreadyOpen) {
    // Both kinds are recorded so the test can show which routine slot 8 keeps.
    auto* io = record(kIoCtrlKind);
    auto* scanner = record(kScannerKind);
    table.openAll();
    table.closeAll();
    for (int n : {1, 2, 3, 4, 5, 6}) {
        EXPECT_FALSE(table.isOpen(n)) << n;
    }
    // closeAll leaves slot 8 open, unlike slots 1 to 6.
    EXPECT_TRUE(table.isOpen(8));

    settings.slots[8].type =
        kScannerKind; // a different kind does not rebind a port that stayed open
    runLog().clear();
    table.openAll();

    // No second open reaches the fake; the second openAll logs that the port is already open
    // instead.
    EXPECT_EQ(factory.port(8).opens.size(), 1u);
    EXPECT_NE(std::find(runLog().begin(), runLog().end(),
                        "05-06 07:08:09  IOCtrl CommSetActive Port is already open"),
              runLog().end());
    // Input on slot 8 still goes to the routine it got at its first open, not to the scanner kind
    // now in its settings.
    table.onReceive(8, "\xE1\x01");
    EXPECT_EQ(*io, std::vector<std::string>{"8:\xE1\x01"});
    EXPECT_TRUE(scanner->empty());
}

TEST_F(SlotTableTest, TheKindsOpeningActionRunsAtEachSuccessfulOpenBeforeItsSuccessLine) {
    // The IO board's module shows its start-up lights through the slot that has just opened.
    writers[kIoCtrlKind] = table.bind(kIoCtrlKind, {}, {}, [this](int slot) {
        runLog().push_back("opened " + std::to_string(slot));
        writers[kIoCtrlKind]("\xF1\x02\x0A");
    });
    enableOnly({8});

    table.openAll(); // opens
    table.closeAll();
    table.openAll(); // slot 8 stayed open: no second start

    // The action's line sits between the open line and the success line. The second round has
    // neither an action nor a success line.
    const std::vector<std::string> expected = {
        "",
        "Open IOCtrl Comm Port=COM8, Baute=9600, Type=8",
        "opened 8",
        "  Open IOCtrl success!",
        "",
        "",
        "Open IOCtrl Comm Port=COM8, Baute=9600, Type=8",
        "05-06 07:08:09  IOCtrl CommSetActive Port is already open",
        ""};
    EXPECT_EQ(runLog(), expected);
    // Only the first round wrote, so the action ran once.
    EXPECT_EQ(factory.port(8).written, std::vector<std::string>{"\xF1\x02\x0A"});
}

TEST_F(SlotTableTest, CloseAllTouchesOnlyEnabledSlotsAndStopsAtAFailingClose) {
    table.openAll();
    settings.slots[2].use = false; // switched off while open: neither opened nor closed
    // Slot 4's close fails, and slot 5 after it gets no close call even though it is enabled.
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
    // A failing close writes nothing to the error file.
    EXPECT_EQ(errorFile(), "");
}

TEST_F(SlotTableTest, PortNamesResolveThroughTheMapAndRefusedMappingsOpenNothing) {
    enableOnly({1, 2, 5});
    // A device path given directly as the slot's port is opened as it is.
    setSlot(5, "/dev/ttyACM0", 5);
    // The lower-case com2 key still applies to slot 2's COM2, as the error below shows. Its target
    // lies outside /dev/, so slot 2 opens nothing.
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
    // Slot 2 beats slot 5 when both carry COM3. A name carried only by slots 7 or 8 writes
    // nothing. com1 finds no slot, so names match case by case. The default COM6 on slot 6 is
    // found.
    const Case cases[] = {
        {"COM3", {{2, "COM3"}, {5, "COM3"}}, 2},
        {"COM3", {{3, "COM7"}}, 0},
        {"COM3", {{3, "COM7"}, {7, "COM3"}, {8, "COM3"}}, 0},
        {"com1", {}, 0},
        {"COM6", {}, 6},
    };
    for (const Case& c : cases) {
        // Every slot is reset to COMn and kind n before the case's overrides, because the previous
        // case's settings stay in the shared fixture.
        for (int n = 1; n <= kSlotCount; ++n) {
            setSlot(n, "COM" + std::to_string(n), n);
        }
        for (const auto& [slot, name] : c.ports) {
            setSlot(slot, name, slot);
        }
        enableOnly({1, 2, 3, 4, 5, 6, 7, 8});
        table.openAll();
        for (int n = 1; n <= 8; ++n) {
            // Cleared so that only what sendToPort writes is compared.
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

    // In hex mode the line break between the pairs is skipped, so both halves join into one
    // four-byte write.
    table.sendToPort("COM1", "F201\r\n0003", true);
    table.sendToPort("COM1", "f2a", true); // odd trailing character ignored
    // Empty text, or text made only of line breaks, writes nothing, so only two writes are
    // recorded.
    table.sendToPort("COM1", "", true);
    table.sendToPort("COM1", "\r\n", true);
    EXPECT_EQ(written, (std::vector<std::string>{std::string("\xF2\x01\x00\x03", 4), "\xF2"}));

    try {
        // The pairs are read in twos from the start, so the blank falls inside the second pair,
        // which is the one named in the message.
        table.sendToPort("COM1", "F2 01", true);
        ADD_FAILURE() << "a blank inside hex data must fail";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "' 0' is not a valid hex value");
    }
    EXPECT_THROW(table.sendToPort("COM1", "0G", true), std::invalid_argument);
    // Neither failing call wrote anything.
    EXPECT_EQ(written.size(), 2u);

    table.sendToPort("COM1", "F2 01", false); // without the flag the text's own bytes go out
    EXPECT_EQ(written.back(), "F2 01");

    table.closeAll();
    table.sendToPort("COM1", "F201", true); // dropped: the port is closed
    EXPECT_EQ(written.size(), 3u);
}

// --- receiving ---

TEST_F(SlotTableTest, ReceivePathResetsTheInputCounterAndTheAssemblyAfterAPause) {
    setSlot(5, "COM5", kV2Kind);
    table.openAll();
    record(kV2Kind);
    // Taken by reference so the test can preset the counts and see whether a receive resets them.
    ReceiveAssembly& a = table.assembly(5);

    const struct {
        int pauseMs;
        bool reset;
    } steps[] = {{0, true}, {5, false}, {1, false}, {6, true}, {0, false}, {100, true}};
    for (const auto& step : steps) {
        clock.advance(step.pauseMs);
        a.syncCount = 2;
        a.byteCount = 17;
        // Each receive on a common-path slot zeroes sinceSerialInput, whatever the pause.
        counters.sinceSerialInput = 40;
        table.onReceive(5, "\xEC");
        EXPECT_EQ(counters.sinceSerialInput, 0);
        EXPECT_EQ(a.syncCount, step.reset ? 0 : 2) << step.pauseMs;
        EXPECT_EQ(a.byteCount, step.reset ? 0 : 17) << step.pauseMs;
    }
    // Every byte reaches the routine, whether the assembly was reset or not.
    EXPECT_EQ(received[kV2Kind].size(), std::size(steps));
}

TEST_F(SlotTableTest, ChunksAreHandledUpToTheReceiveBufferSize) {
    table.openAll();
    auto* chunks = record(kDispenserKind);
    // 4096 bytes fill the receive size exactly; the longer input is 4096 + 904 = 5000 bytes.
    const std::string whole(4096, '\x5A');
    const std::string longer = std::string(4096, '\x11') + std::string(904, '\x22');

    table.onReceive(1, whole);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ(chunks->back(), "1:" + whole);
    EXPECT_EQ(table.lastReceivedLength(), 4096u);

    // Only the first 4096 bytes of the 5000 reach the routine, and lastReceivedLength reports
    // 4096.
    table.onReceive(1, longer);
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_EQ(chunks->back(), "1:" + std::string(4096, '\x11'));
    EXPECT_EQ(table.lastReceivedLength(), 4096u);
}

TEST_F(SlotTableTest, EachKindReachesItsRoutineAndUnboundKindsDropTheirInput) {
    for (int n = 1; n <= 7; ++n) {
        setSlot(n, "COM" + std::to_string(n), n);
    }
    setSlot(8, "COM8", kDepositKind); // slot 8 runs the IO controller's routine whatever its kind
    enableOnly({1, 2, 3, 4, 5, 6, 7, 8});
    // The token seller (3) and the bill acceptor (6) have no module: their input is dropped.
    for (int kind : {1, 2, 4, 5, 7, kIoCtrlKind}) {
        record(kind);
    }
    table.openAll();

    for (int n = 1; n <= 8; ++n) {
        counters.sinceSerialInput = 9;
        table.onReceive(n, "s" + std::to_string(n));
        // Kinds 1..6 go through the common path, bound or not; the raw kinds do not.
        EXPECT_EQ(counters.sinceSerialInput, n <= 6 ? 0 : 9) << n;
    }
    // Kinds 3 and 6 were never recorded, so they have no entry. The IO controller kind got slot
    // 8's input even though slot 8's settings say kind 4.
    const std::map<int, std::vector<std::string>> expected = {
        {1, {"1:s1"}}, {2, {"2:s2"}}, {4, {"4:s4"}},
        {5, {"5:s5"}}, {7, {"7:s7"}}, {kIoCtrlKind, {"8:s8"}},
    };
    EXPECT_EQ(received, expected);

    // A null routine replaces the recorder, so the input is dropped and the count stays at one.
    table.bind(kDispenserKind, nullptr); // back to no routine
    table.onReceive(1, "again");
    EXPECT_EQ(received[kDispenserKind].size(), 1u);

    // A later bind replaces the routine of slots that are already open.
    std::vector<std::string> rebound;
    table.bind(kDepositKind, [&](int slot, std::string_view b) {
        rebound.push_back(std::to_string(slot) + ":" + std::string(b));
    });
    table.onReceive(4, "t4");
    EXPECT_EQ(rebound, std::vector<std::string>{"4:t4"});
    // The old recorder got nothing more.
    EXPECT_EQ(received[kDepositKind].size(), 1u);
}

TEST_F(SlotTableTest, KindsOutside1To7OpenWithoutReceiveHandling) {
    // Slot 1 gets kind 0, slot 2 the IO controller kind, slot 3 kind 9 and slot 4 kind -1. All
    // four open, but their input neither reaches a routine nor resets the counter.
    const int types[] = {0, kIoCtrlKind, 9, -1};
    enableOnly({1, 2, 3, 4});
    for (int n = 1; n <= 4; ++n) {
        setSlot(n, "COM" + std::to_string(n), types[n - 1]);
    }
    for (int kind = 1; kind <= kIoCtrlKind; ++kind) {
        record(kind);
    }
    table.openAll();

    counters.sinceSerialInput = 12;
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(table.isOpen(n)) << n;
        table.onReceive(n, "x");
    }
    EXPECT_EQ(counters.sinceSerialInput, 12);
    for (int kind = 1; kind <= kIoCtrlKind; ++kind) {
        EXPECT_TRUE(received[kind].empty()) << kind;
    }
}

// --- the writers of bound kinds ---

TEST_F(SlotTableTest, WriterOfAKindWritesToTheFirstOpenSlotOfThatKind) {
    struct SlotSetup {
        int slot;
        const char* port;
        int type;
    };
    struct Case {
        const char* what;
        std::vector<SlotSetup> slots; // the enabled slots
        int kind;
        int expectedSlot;  // 0: nothing is written anywhere
        int failOpen = 0;  // this slot's open fails
        int vanished = 0;  // this slot's device goes away after the open
        bool stop = false; // the slots are closed again before the write
        int retype = 0;    // slot 1 gets this kind after the open
    };
    // The writer matches on kind, not port name, and the lowest open slot of the kind wins. A
    // failed or vanished slot is passed over, and a closed or disabled one is never written. A
    // slot keeps the kind it opened with, and retyping does not change that. The IO controller
    // kind writes only to slot 8, which is no target for its configured kind. Kinds 0 and 9 write
    // nowhere.
    const Case cases[] = {
        {"port name other than the kind's", {{1, "COM5", 4}, {5, "COM5", 5}}, 4, 1},
        {"first of two slots", {{3, "COM3", 4}, {6, "COM6", 4}}, 4, 3},
        {"first failed to open", {{3, "COM3", 4}, {6, "COM6", 4}}, 4, 6, 3},
        {"first vanished", {{3, "COM3", 4}, {6, "COM6", 4}}, 4, 6, 0, 3},
        {"only slot vanished", {{3, "COM3", 4}}, 4, 0, 0, 3},
        {"slot closed", {{1, "COM5", 4}}, 4, 0, 0, 0, true},
        {"slot of the kind disabled", {{1, "COM1", 1}}, 4, 0}, // slot 4 has kind 4, switched off
        {"no slot of the kind", {{1, "COM1", 1}, {2, "COM2", 2}}, 3, 0},
        {"raw kind", {{7, "COM7", 7}}, 7, 7},
        {"kind fixed at the open", {{1, "COM1", 1}}, 1, 1, 0, 0, false, 2},
        {"kind fixed at the open, new kind", {{1, "COM1", 1}}, 2, 0, 0, 0, false, 2},
        {"IO controller on slot 8", {{2, "COM2", 8}, {8, "COM8", 2}}, kIoCtrlKind, 8},
        {"slot 8 is not of its type", {{8, "COM8", 2}}, 2, 0},
        {"kind 0", {{1, "COM1", 0}}, 0, 0},
        {"kind past the IO controller", {{1, "COM1", 9}}, 9, 0},
    };
    // Only COM5 is mapped; the first case checks its target below.
    settings.serialPorts = {{"COM5", "/dev/ttyUSB3"}};
    for (const Case& c : cases) {
        // Slots outside the case keep their port and kind from earlier cases, as "slot of the kind
        // disabled" relies on for slot 4.
        enableOnly({});
        for (const SlotSetup& s : c.slots) {
            setSlot(s.slot, s.port, s.type);
            settings.slots[static_cast<std::size_t>(s.slot)].use = true;
        }
        // The same factory serves every case, so its fakes are reset by hand.
        for (int n = 1; n <= 8; ++n) {
            factory.port(n).close();
            factory.port(n).opens.clear();
            factory.port(n).written.clear();
            factory.port(n).openError = n == c.failOpen ? "Permission denied" : "";
        }
        const SlotWriter write = table.bind(c.kind, [](int, std::string_view) {});
        table.openAll();
        if (c.vanished != 0) {
            // A port error marks the slot as lost, so the writer skips it.
            table.onPortError(c.vanished, "Input/output error");
        }
        if (c.stop) {
            table.closeAll();
        }
        if (c.retype != 0) {
            settings.slots[1].type = c.retype;
        }

        write("\x02hi");
        write(""); // nothing to write

        for (int n = 1; n <= 8; ++n) {
            const std::vector<std::string> expected = n == c.expectedSlot
                                                          ? std::vector<std::string>{"\x02hi"}
                                                          : std::vector<std::string>{};
            EXPECT_EQ(factory.port(n).written, expected) << c.what << ", slot " << n;
        }
        // Only the first case checks the path that was opened.
        if (&c == &cases[0]) {
            // The name went through the settings' port map to its device file.
            EXPECT_EQ(factory.port(1).opens.at(0).path, "/dev/ttyUSB3");
        }
    }
}

TEST_F(SlotTableTest, WritersOfDifferentKindsReachTheirOwnSlots) {
    table.openAll();
    for (int kind = 1; kind <= kIoCtrlKind; ++kind) {
        record(kind);
    }
    // Slot n defaults to kind n, so each kind's writer reaches the slot with the same number.
    for (int kind = 1; kind <= kIoCtrlKind; ++kind) {
        writers[kind]("k" + std::to_string(kind));
    }
    for (int n = 1; n <= 8; ++n) {
        // Slot 7 is off by default: kind 7 has no open slot.
        const std::vector<std::string> expected =
            n == 7 ? std::vector<std::string>{} : std::vector<std::string>{"k" + std::to_string(n)};
        EXPECT_EQ(factory.port(n).written, expected) << n;
    }
}

// --- vanished ports ---

TEST_F(SlotTableTest, PortErrorIsLoggedOnceClosesThePortAndTheNextStartReopensIt) {
    table.openAll();

    table.onPortError(1, "Read error: the device was unplugged or closed");
    // Repeated port errors on the same slot are logged only once while it stays lost.
    table.onPortError(1, "Read error: the device was unplugged or closed");
    table.onWriteError(3, "Input/output error");
    // Write errors are also logged once, but they leave the slot open.
    table.onWriteError(3, "Input/output error");

    EXPECT_FALSE(table.isOpen(1));
    const std::string err = errorFile();
    const std::string portLine =
        "Card CommError Port=COM1, Read error: the device was unplugged or closed";
    // find and rfind agree only when the line occurs at most once; the next check makes it exactly
    // once.
    EXPECT_EQ(err.find(portLine), err.rfind(portLine));
    EXPECT_NE(err.find(portLine), std::string::npos);
    const std::string writeLine = "CoinSeller CommWrite Port=COM3, Input/output error";
    EXPECT_NE(err.find(writeLine), std::string::npos);
    EXPECT_EQ(err.find(writeLine), err.rfind(writeLine));
    EXPECT_TRUE(table.isOpen(3));

    table.closeAll();
    // A stop and start reopens slot 1, and a new port error is logged again after that.
    table.openAll();
    EXPECT_TRUE(table.isOpen(1));
    table.onPortError(1, "again");
    EXPECT_NE(errorFile().find("Card CommError Port=COM1, again"), std::string::npos);
}

// Counts the run-log lines that contain `text`.
long countLines(const std::vector<std::string>& lines, const std::string& text) {
    // Matches substrings, so a prefix also finds lines that carry more text after it.
    return std::count_if(lines.begin(), lines.end(), [&text](const std::string& l) {
        return l.find(text) != std::string::npos;
    });
}

TEST_F(SlotTableTest, AVanishedPortIsOpenedAgainWithOneLineForItsLossAndOneForItsReturn) {
    std::vector<int> opened;
    // The opening action records each slot it runs for, to show that it runs again on a reopen.
    const SlotWriter write =
        table.bind(kDispenserKind, {}, {}, [&opened](int slot) { opened.push_back(slot); });
    table.openAll();
    // Drops the first open's entry so only the reopen counts.
    opened.clear();
    table.onPortError(1, "Read error: the device was unplugged or closed");

    // Still unplugged: every attempt fails, and says nothing.
    factory.port(1).openError = "No such file or directory";
    // Three failed attempts plus the first open make four opens on the fake.
    for (int i = 0; i < 3; ++i) {
        table.reopenVanished();
    }
    EXPECT_FALSE(table.isOpen(1));
    EXPECT_EQ(factory.port(1).opens.size(), 4u);
    factory.port(1).openError.clear();
    table.reopenVanished();
    // The first call reopens the slot. The second finds nothing lost, so the count stays at five.
    table.reopenVanished();

    EXPECT_TRUE(table.isOpen(1));
    EXPECT_EQ(factory.port(1).opens.size(), 5u);
    EXPECT_EQ(factory.port(1).opens.back().path, "/dev/ttyS0");
    EXPECT_EQ(opened, std::vector<int>{1});
    EXPECT_EQ(countLines(runLog(), "Card CommError Port=COM1"), 1);
    EXPECT_EQ(countLines(runLog(), "Card CommBack Port=COM1"), 1);
    // Failed reopen attempts add no lines.
    EXPECT_EQ(countLines(runLog(), "No such file"), 0);
    // Its kind's writer reaches it again, and a second loss is logged again.
    write("F2");
    EXPECT_EQ(factory.port(1).written, std::vector<std::string>{"F2"});
    table.onPortError(1, "gone again");
    EXPECT_EQ(countLines(runLog(), "Card CommError Port=COM1, gone again"), 1);
}

// A device that is not plugged in when the slots open (or after a stop and start, or Apply) is
// opened once it is, with its CommSetActive line at the start and one CommBack line.
TEST_F(SlotTableTest, APortMissingAtTheStartIsOpenedOnceItIsPluggedIn) {
    std::vector<int> opened;
    table.bind(kDispenserKind, {}, {}, [&opened](int slot) { opened.push_back(slot); });
    factory.port(1).openError = "No such file or directory";
    // The failed open at the start logs its CommSetActive line and does not run the opening
    // action.
    table.openAll();
    table.reopenVanished();
    EXPECT_FALSE(table.isOpen(1));
    EXPECT_TRUE(opened.empty());
    factory.port(1).openError.clear();
    // The first call after the device returns reopens it; the second adds nothing, so there is one
    // CommBack line.
    table.reopenVanished();
    table.reopenVanished();

    EXPECT_TRUE(table.isOpen(1));
    EXPECT_EQ(opened, std::vector<int>{1});
    EXPECT_EQ(countLines(runLog(), "Card CommSetActive No such file or directory"), 1);
    EXPECT_EQ(countLines(runLog(), "Card CommBack Port=COM1"), 1);
}

TEST_F(SlotTableTest, OnlyVanishedEnabledSlotsAreLookedFor) {
    struct Case {
        const char* what;
        std::function<void(SlotTable&, Settings&)> after; // after slot 2 vanished
        bool reopened;
    };
    const Case cases[] = {
        {"vanished", [](SlotTable&, Settings&) {}, true},
        {"stopped", [](SlotTable& t, Settings&) { t.closeAll(); }, false},
        {"switched off", [](SlotTable&, Settings& s) { s.slots[2].use = false; }, false},
    };
    for (const Case& c : cases) {
        // A fresh factory and table per case share the fixture's settings, log, clock and
        // counters, so only settings carry over between cases.
        FakeFactory f;
        SlotTable t(settings, log, clock, counters, f);
        // Re-enabling slot 2 undoes the previous case's switch-off.
        settings.slots[2].use = true;
        t.openAll();
        t.onPortError(2, "unplugged");
        c.after(t, settings);
        const std::size_t opens = f.port(2).opens.size();
        t.reopenVanished();
        // Only the opens made by reopenVanished are counted: one for a lost slot, none for a
        // stopped or disabled one.
        EXPECT_EQ(f.port(2).opens.size() - opens, c.reopened ? 1u : 0u) << c.what;
        // Slots that never vanished are left alone.
        EXPECT_EQ(f.port(3).opens.size(), 1u) << c.what;
    }
}

} // namespace
} // namespace devctl::serial
