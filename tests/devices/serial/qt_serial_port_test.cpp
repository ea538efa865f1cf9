// The slot table on QSerialPort against real pseudo-terminals: the test holds the master end of
// each pair as the device, the program opens the slave end as its serial port.
#include "core/module.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/scanner/scanner.h"
#include "devices/serial/fakes.h"
#include "devices/serial/qt/qt_serial_port.h"
#include "devices/serial/slot_table.h"
#include "sim/common/pty.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl::serial {
namespace {

using sim::PtyMaster;

// Frame kinds as the device modules bind them.
constexpr int kDispenserKind = 1;
constexpr int kScannerKind = 2;
constexpr int kSellerKind = 3;
constexpr int kDepositKind = 4;
constexpr int kV2Kind = 5;
constexpr int kBillKind = 6;

// Runs the event loop until `done` holds or five seconds have passed. A short periodic timer
// wakes the loop so that conditions on the device end (not a Qt event) are seen too.
template <class F> bool pumpUntil(F done) {
    QTimer wake;
    wake.start(2);
    const QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The title bar's status label is not part of these tests.
void ignoreStatus(const std::string&) {}

// Runs the event loop for a number of rounds: what is pending gets its chance to happen.
void pumpRounds(int rounds) {
    int left = rounds;
    pumpUntil([&] { return --left < 0; });
}

class SerialPtyTest : public ::testing::Test {
  protected:
    SerialPtyTest()
        : clock(fromLocalTime({2024, 5, 6, 7, 8, 9, 0})), log(dir.path(), clock),
          loop(statuses), env{clock,    log,      loop,    counters,     statuses,
                              settings, frontend, journal, ignoreStatus, dir.path()},
          scanner(env), table(settings, log, clock, counters, factory) {
        log.setMemoSink(&memo);
        log.start();
        settings.deviceSN = "K0042";
        for (auto& slot : settings.slots) {
            slot.use = false;
        }
    }

    // Slot n on port `name`, enabled, with a fresh pseudo-terminal mapped to that name.
    PtyMaster& device(int n, const std::string& name, int kind) {
        auto& pty = ptys[n];
        pty = std::make_unique<PtyMaster>();
        EXPECT_TRUE(pty->open()) << pty->error();
        settings.slots[static_cast<std::size_t>(n)] = {true, name, 9600, kind};
        settings.serialPorts[name] = pty->slavePath();
        return *pty;
    }
    // What the device end receives until `count` bytes are there (or the deadline passes).
    static std::string readFromDevice(PtyMaster& pty, std::size_t count) {
        std::string got;
        pumpUntil([&] {
            got += pty.readAvailable();
            return got.size() >= count;
        });
        return got;
    }
    // The scanner module takes the slots of its kind, as the program binds it.
    void bindScanner() {
        table.bind(kScannerKind,
                   [this](int slot, std::string_view b) { scanner.receive(slot, b); });
    }
    std::vector<std::string>& runLog() { return memo.lines[Memo::RunLog]; }
    int countRunLog(const std::string& part) {
        return static_cast<int>(std::count_if(runLog().begin(), runLog().end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    devctl::test::TempDir dir;
    VirtualClock clock;
    Logger log;
    devctl::test::RecordingMemo memo;
    Settings settings;
    LoopCounters counters;
    DeviceStatuses statuses;
    StatusLoop loop;
    test::RecordingFrontend frontend;
    devctl::test::RecordingJournal journal;
    ModuleEnv env;
    scanner::Scanner scanner;
    std::map<int, std::unique_ptr<PtyMaster>> ptys;
    QtSerialPortFactory factory;
    SlotTable table;
};

TEST(PseudoTerminal, HasNoModemLines) {
    // The reason the port ignores failures of DTR and RTS: a pseudo-terminal has no such lines.
    PtyMaster pty;
    ASSERT_TRUE(pty.open());
    QSerialPort port(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    EXPECT_FALSE(port.setDataTerminalReady(false));
    EXPECT_EQ(port.error(), QSerialPort::UnsupportedOperationError);
}

// Records what a port reports.
struct RecordingEvents : SerialPortEvents {
    void onReceive(int, std::string_view bytes) override { chunks.emplace_back(bytes); }
    void onPortError(int, const std::string& text) override { errors.push_back(text); }
    void onWriteError(int, const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> chunks;
    std::vector<std::string> errors;
};

TEST(QtSerialPort, BytesAreHeldUntilTheLineFallsQuiet) {
    PtyMaster device;
    ASSERT_TRUE(device.open());
    RecordingEvents events;
    QtSerialPort port(2, 1000, events); // far longer than the pauses of this test
    ASSERT_TRUE(port.open(device.slavePath(), 9600, 1)) << port.errorString();

    ASSERT_TRUE(device.writeAll("12345"));
    pumpRounds(20); // the port has read the first part by now and waits for more
    EXPECT_TRUE(events.chunks.empty());
    ASSERT_TRUE(device.writeAll("678"));
    ASSERT_TRUE(pumpUntil([&] { return !events.chunks.empty(); }));

    EXPECT_EQ(events.chunks, std::vector<std::string>{"12345678"});
    EXPECT_TRUE(events.errors.empty());
    EXPECT_FALSE(port.open(device.slavePath(), 9600, 1));
    EXPECT_EQ(port.errorString(), "Port is already open");
}

TEST_F(SerialPtyTest, SlotsOpenAndCloseOnPseudoTerminalsWithoutModemLineErrors) {
    PtyMaster& card = device(1, "COM1", kDispenserKind);
    device(6, "COM6", kBillKind);
    // Named per process: the port locks the name before it looks for the device.
    const std::string missing = "/dev/devctl-no-such-port-" + std::to_string(getpid());
    settings.slots[2] = {true, missing, 9600, kScannerKind};

    table.openAll();

    const std::vector<std::string> expected = {
        "",
        "Open Card Comm Port=COM1, Baute=9600, Type=1",
        "  Open success!",
        "",
        "Open Sacnner Comm Port=" + missing + ", Baute=9600, Type=2",
        "05-06 07:08:09  Scanner CommSetActive No such file or directory",
        "",
        "Open Bill Comm Port=COM6, Baute=9600, Type=6",
        "  Open success!",
        "",
    };
    EXPECT_EQ(runLog(), expected);
    EXPECT_TRUE(table.isOpen(1));
    EXPECT_TRUE(table.isOpen(6));

    table.sendToPort("COM1", "F2", true);
    EXPECT_EQ(readFromDevice(card, 1), "\xF2");

    table.closeAll();
    EXPECT_FALSE(table.isOpen(1));
    EXPECT_FALSE(table.isOpen(6));
    table.sendToPort("COM1", "F2", true); // dropped
    pumpRounds(10);
    EXPECT_EQ(card.readAvailable(), "");
}

TEST_F(SerialPtyTest, SendToPortReachesTheFirstSlotCarryingTheName) {
    PtyMaster& a = device(2, "COM3", kScannerKind);
    PtyMaster& b = device(3, "COM7", kSellerKind);
    settings.slots[5] = {true, "COM3", 9600, kV2Kind}; // same device: its open fails, locked
    table.openAll();
    ASSERT_TRUE(table.isOpen(2));
    EXPECT_FALSE(table.isOpen(5));

    table.sendToPort("COM3", "F201\r\n0003", true);
    table.sendToPort("COM9", "F201", true);
    EXPECT_EQ(readFromDevice(a, 4), std::string("\xF2\x01\x00\x03", 4));
    pumpRounds(10);
    EXPECT_EQ(a.readAvailable(), "");
    EXPECT_EQ(b.readAvailable(), "");
    EXPECT_THROW(table.sendToPort("COM3", "F2 01", true), std::invalid_argument);
}

TEST_F(SerialPtyTest, WriterOfABoundKindReachesItsSlotWhateverThePortIsCalled) {
    PtyMaster& deposit = device(1, "COM5", kDepositKind);
    PtyMaster& other = device(5, "COM4", kV2Kind);
    std::vector<std::string> replies;
    const SlotWriter write = table.bind(kDepositKind, [&](int slot, std::string_view b) {
        replies.push_back(std::to_string(slot) + ":" + std::string(b));
    });
    const SlotWriter noSlot = table.bind(kSellerKind, [](int, std::string_view) {});
    table.openAll();
    ASSERT_TRUE(table.isOpen(1));
    ASSERT_TRUE(table.isOpen(5));

    write(std::string("\x02\x00\x31", 3));
    noSlot("x");
    EXPECT_EQ(readFromDevice(deposit, 3), std::string("\x02\x00\x31", 3));
    // The device's answer comes back to the routine of the same kind.
    ASSERT_TRUE(deposit.writeAll("ok"));
    ASSERT_TRUE(pumpUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(replies, std::vector<std::string>{"1:ok"});
    pumpRounds(10);
    EXPECT_EQ(other.readAvailable(), "");

    table.closeAll();
    write("late"); // dropped: the slot is closed
    pumpRounds(10);
    EXPECT_EQ(deposit.readAvailable(), "");
}

TEST_F(SerialPtyTest, ScannedCodeArrivesAsOneMessageWithUpperCaseHex) {
    PtyMaster& reader = device(2, "COM2", kScannerKind);
    bindScanner();
    table.openAll();
    ASSERT_TRUE(table.isOpen(2));
    EXPECT_FALSE(scanner.seen());

    // A code written in two parts right after each other is still one scan.
    ASSERT_TRUE(reader.writeAll("ab12"));
    ASSERT_TRUE(reader.writeAll(std::string("\xfe\x0d", 2)));
    ASSERT_TRUE(pumpUntil([&] { return !frontend.sent.empty(); }));
    pumpRounds(10);

    ASSERT_EQ(frontend.sent.size(), 1u);
    EXPECT_EQ(frontend.sent[0].message.serialize(),
              R"({"card_id":"61623132FE0D","cmd":1,"deveceid":"K0042"})");
    EXPECT_TRUE(scanner.seen());
}

TEST(QtSerialPort, AChunkIsCutToTheReceiveBufferAndTheRestDropped) {
    PtyMaster device;
    ASSERT_TRUE(device.open());
    RecordingEvents events;
    constexpr int kIntervalMs = 200; // far longer than writing a burst takes
    QtSerialPort port(5, kIntervalMs, events);
    ASSERT_TRUE(port.open(device.slavePath(), 9600, 1)) << port.errorString();

    const struct {
        std::size_t length;
        std::size_t handled;
    } cases[] = {{100, 100}, {4096, 4096}, {5000, 4096}, {9000, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        events.chunks.clear();
        std::string burst;
        for (std::size_t i = 0; i < c.length; ++i) {
            burst.push_back(static_cast<char>(i * 7));
        }
        ASSERT_TRUE(device.writeAll(burst));
        ASSERT_TRUE(pumpUntil([&] { return !events.chunks.empty(); }));
        // Once the line has been quiet for a while, the next bytes are a chunk of their own.
        const QDeadlineTimer quiet(3 * kIntervalMs);
        pumpUntil([&] { return quiet.hasExpired(); });
        ASSERT_TRUE(device.writeAll("next"));
        ASSERT_TRUE(pumpUntil([&] { return events.chunks.size() >= 2; }));
        pumpRounds(10);
        std::vector<std::size_t> sizes;
        for (const auto& chunk : events.chunks) {
            sizes.push_back(chunk.size());
        }
        ASSERT_EQ(sizes, (std::vector<std::size_t>{c.handled, 4}));
        EXPECT_TRUE(events.chunks[0] == burst.substr(0, c.handled));
        EXPECT_EQ(events.chunks[1], "next");
    }
    EXPECT_TRUE(events.errors.empty());
}

TEST_F(SerialPtyTest, VanishedDeviceIsLoggedOnceAndItsSlotOpensAgainAtTheNextStart) {
    PtyMaster& card = device(1, "COM1", kDispenserKind);
    table.openAll();
    ASSERT_TRUE(table.isOpen(1));

    card.close(); // the device goes away
    ASSERT_TRUE(pumpUntil([&] { return !table.isOpen(1); }));
    pumpRounds(50);

    const std::string vanished = "Card CommError Port=COM1, ";
    EXPECT_EQ(countRunLog(vanished), 1);
    EXPECT_EQ(countRunLog("CommError"), 1);

    device(1, "COM1", kDispenserKind);
    runLog().clear();
    table.closeAll();
    table.openAll();
    EXPECT_TRUE(table.isOpen(1));
    EXPECT_EQ(countRunLog("  Open success!"), 1);
    EXPECT_EQ(countRunLog("CommSetActive"), 0);
}

TEST_F(SerialPtyTest, UnpluggedAndPluggedInAgainTheSlotReopensWithoutARestart) {
    // The port name maps to a fixed path, as udev names an adapter; the path links to whichever
    // pseudo-terminal stands for the device while it is plugged in.
    const devctl::test::TempDir devices(devctl::test::kTestDeviceBase);
    const std::string path = devices.file("ttyCard");
    auto plugIn = [&] {
        auto& pty = ptys[1];
        pty = std::make_unique<PtyMaster>();
        EXPECT_TRUE(pty->open()) << pty->error();
        std::filesystem::create_symlink(pty->slavePath(), path);
        return pty.get();
    };
    PtyMaster* card = plugIn();
    settings.slots[1] = {true, "COM1", 9600, kDispenserKind};
    settings.serialPorts["COM1"] = path;
    std::string received;
    table.bind(kDispenserKind, [&received](int, std::string_view b) { received += b; });
    table.openAll();
    ASSERT_TRUE(table.isOpen(1));

    card->close();
    std::filesystem::remove(path);
    ASSERT_TRUE(pumpUntil([&] { return !table.isOpen(1); }));
    for (int i = 0; i < 3; ++i) {
        table.reopenVanished();
        pumpRounds(5);
    }
    EXPECT_FALSE(table.isOpen(1));

    card = plugIn();
    table.reopenVanished();
    ASSERT_TRUE(table.isOpen(1));
    ASSERT_TRUE(card->writeAll(std::string("\x06\x02", 2)));
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(countRunLog("Card CommError Port=COM1, "), 1);
    EXPECT_EQ(countRunLog("Card CommBack Port=COM1"), 1);
    EXPECT_EQ(countRunLog("CommSetActive"), 0);
}

TEST_F(SerialPtyTest, ScannerSimulatorFeedsTheScannerSlot) {
    const std::string linkFile = dir.file("scanner.pty");
    bindScanner();
    struct Case {
        std::vector<std::string> options;
        const char* line;
        const char* cardId;
    };
    const Case cases[] = {
        {{"--link-file", linkFile}, "TICKET-77", "5449434B45542D3737"},
        {{"--hex"}, "0a 1B ff", "0A1BFF"},
    };
    for (const Case& c : cases) {
        devctl::test::ChildProcess sim("devctl-sim-scanner", c.options);
        const auto first = sim.lineStartingWith("PTY /dev/");
        ASSERT_TRUE(first);
        const std::string path = first->substr(4);
        if (c.options[0] == "--link-file") {
            EXPECT_EQ(devctl::test::readFile(linkFile), path + "\n");
        }
        settings.slots[2] = {true, "COM2", 9600, kScannerKind};
        frontend.sent.clear();
        settings.serialPorts = {{"COM2", path}};
        table.openAll();
        ASSERT_TRUE(table.isOpen(2));

        sim.say(c.line);
        ASSERT_TRUE(pumpUntil([&] { return !frontend.sent.empty(); })) << c.line;
        EXPECT_EQ(frontend.sent[0].message.getString("card_id"), c.cardId);
        table.closeAll();
    }
}

} // namespace
} // namespace devctl::serial
