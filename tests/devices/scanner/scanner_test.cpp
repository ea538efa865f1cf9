#include "core/clock.h"
#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/scanner/scanner.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::scanner {
namespace {

class ScannerTest : public ::testing::Test {
  protected:
    ScannerTest()
        : clock(fromLocalTime({2024, 5, 6, 7, 8, 9, 10})), log(dir.path(), clock),
          loop(statuses), env{clock,    log,      loop,    loop.counters(), statuses,
                              settings, frontend, journal, showStatus,      dir.path()},
          scanner(env) {
        log.setMemoSink(&memo);
        log.start();
        settings.deviceSN = "K0042";
        setLanguage(Language::GB);
    }

    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }

    devctl::test::TempDir dir;
    VirtualClock clock;
    Logger log;
    devctl::test::RecordingMemo memo;
    Settings settings;
    DeviceStatuses statuses;
    StatusLoop loop;
    devctl::test::RecordingFrontend frontend;
    devctl::test::RecordingJournal journal;
    std::function<void(const std::string&)> showStatus = [](const std::string&) {
    };
    ModuleEnv env;
    Scanner scanner;
};

TEST_F(ScannerTest, TakesTheSlotsOfKind2) {
    EXPECT_EQ(scanner.name(), "scanner");
    EXPECT_EQ(scanner.slotKind(), 2);
}

TEST_F(ScannerTest, EachChunkGoesToTheFrontendAsOneCodeInUpperCaseHex) {
    std::string longCode;
    for (int i = 0; i < 300; ++i) {
        longCode += "5A";
    }
    const struct {
        std::string chunk;
        std::string cardId;
    } cases[] = {
        {std::string("\x0a\xbc\x7f", 3), "0ABC7F"}, {"z", "7A"},
        {std::string("\x00\xff\x00", 3), "00FF00"}, {"ab12\xfe\r", "61623132FE0D"},
        {std::string(300, '\x5a'), longCode}, // a long chunk is still one code
    };
    for (const auto& c : cases) {
        frontend.sent.clear();

        scanner.receive(2, c.chunk);

        ASSERT_EQ(frontend.sent.size(), 1u) << c.cardId;
        const auto& sent = frontend.sent[0];
        EXPECT_EQ(sent.message.serialize(),
                  R"({"card_id":")" + c.cardId + R"(","cmd":1,"deveceid":"K0042"})");
        EXPECT_TRUE(sent.options.awaitAnswer);
        EXPECT_TRUE(sent.options.restartSinceSend);
        EXPECT_TRUE(sent.options.signMessage);
        EXPECT_FALSE(sent.options.restartSinceHeartbeat);
        EXPECT_FALSE(sent.options.unchecked);
    }
}

TEST_F(ScannerTest, NoCodeGoesOutWhileATokenSaleWaitsForItsEnd) {
    bool waiting = true;
    env.calls.answer("tokenSaleWaiting", [&] { return waiting; });
    scanner.receive(2, "A1");
    EXPECT_TRUE(frontend.sent.empty());
    EXPECT_TRUE(scanner.seen());
    waiting = false;
    scanner.receive(2, "A1");
    EXPECT_EQ(frontend.sent.size(), 1u);
}

TEST_F(ScannerTest, EveryCodeIsHandedToTheTicketEaterDuringATokenSaleToo) {
    std::vector<std::string> forwarded;
    env.calls.offerWithText("forwardScan",
                            [&](std::string_view hex) { forwarded.emplace_back(hex); });
    bool waiting = false;
    env.calls.answer("tokenSaleWaiting", [&] { return waiting; });
    scanner.receive(2, "A1");
    waiting = true;
    scanner.receive(2, std::string("\xAA\xCC\x01\r\n", 5));
    EXPECT_EQ(forwarded, (std::vector<std::string>{"4131", "AACC010D0A"}));
    EXPECT_EQ(frontend.sent.size(), 1u);
}

TEST_F(ScannerTest, SeenFlagAndLabelTurnWithTheFirstData) {
    EXPECT_FALSE(scanner.seen());
    EXPECT_EQ(scanner.statusLabel(), (StatusLabel{gbk("扫码/读卡器--末连接"), true}));

    scanner.receive(2, "1");

    EXPECT_TRUE(scanner.seen());
    EXPECT_EQ(scanner.statusLabel(), (StatusLabel{gbk("扫码/读卡器--连接"), false}));
    scanner.receive(2, "2");
    EXPECT_TRUE(scanner.seen());
}

TEST_F(ScannerTest, TrafficShowsInTheDebugViewOnlyWhileItsSwitchIsOn) {
    settings.slots[2].port = "COM9";
    settings.slots[4].port = "/dev/ttyUSB1";
    const std::string chunk("AB\r", 3);
    const struct {
        const char* switchName;
        int slot;
        std::vector<std::string> dump; // without the line of the sent message
    } cases[] = {
        {nullptr, 2, {}},
        {kShowHexSwitch, 2, {}},
        {"chkShowOutCard", 2, {}},
        {"chkPOS", 2, {}},
        {"chkReadCard", 2, {"From COM9 DataLen=3", "Rece: 41 42 0D"}},
        {"chkReadCard", 4, {"From /dev/ttyUSB1 DataLen=3", "Rece: 41 42 0D"}},
    };
    for (const auto& c : cases) {
        for (const char* name : {kShowHexSwitch, "chkShowOutCard", "chkPOS", "chkReadCard"}) {
            log.debugSwitch(name) = c.switchName != nullptr && std::string(name) == c.switchName;
        }
        debug().clear();
        frontend.sent.clear();

        scanner.receive(c.slot, chunk);

        ASSERT_EQ(frontend.sent.size(), 1u); // the code goes out either way
        std::vector<std::string> expected = c.dump;
        if (!expected.empty()) {
            expected.push_back("07:08:09.010 " + frontend.sent[0].message.serialize());
        }
        EXPECT_EQ(debug(), expected) << (c.switchName != nullptr ? c.switchName : "none");
    }
}

} // namespace
} // namespace devctl::scanner
