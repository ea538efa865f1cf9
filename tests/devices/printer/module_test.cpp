// The printer module as the program runs it: cmd 4 with its duplicate window, the status
// refresh per format, and the layouts' calls on recording printers.

#include "core/codec.h"
#include "core/lang.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/printer/module.h"
#include "fakes.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace devctl::printer {
namespace {

using frontend::Message;

const char* const kSample =
    R"j({"card_id":"0","cmd":4,"URL":"33000020596235","TicketType":"票种:次票",)j"
    R"j("Name":"项目:成人票(最多8 字)","Count":"次数:1","validityperiod":"有效期至:2019-10-08",)j"
    R"j("explain":"备注:扫描二维码入场","Sitename":"乐途星城--测试门票",)j"
    R"j("Printtime":"打印:2019-10-08 10:10","Number":"33000020596235","Price":"价格:0.01元"})j";

class PrinterModuleTest : public ::testing::Test {
  protected:
    PrinterModuleTest() {
        setLanguage(Language::GB);
        log.setMemoSink(&memo);
        env.programDir = dir.path();
        env.calls.offer("closeCardMouth", [this] { events.push_back("mouth@" + now()); });
        frontend.onSend = [this](const Message& m) {
            events.push_back("reply" + m.getString("cmd") + "@" + now());
        };
        module.setPagePrinter(pagePtr);
    }
    std::string now() const { return std::to_string(clock.localMs() - start); }
    // The sample as the front-end sends it, with its own number and count.
    Message ticket(const std::string& number, const std::string& count = "次数:1") {
        std::string text = kSample;
        replace(text, R"("Number":"33000020596235")", R"("Number":")" + number + '"');
        replace(text, R"("Count":"次数:1")", R"("Count":")" + count + '"');
        return *Message::parse(gbk(text));
    }
    static void replace(std::string& text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    }
    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    bool logged(const std::string& text) {
        const auto& lines = memo.lines[Memo::RunLog];
        return std::any_of(lines.begin(), lines.end(), [&text](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }

    devctl::test::TempDir dir;
    const std::int64_t start = fromLocalTime({2024, 5, 6, 7, 8, 9, 0});
    VirtualClock clock{start};
    Logger log{dir.path(), clock};
    devctl::test::RecordingMemo memo;
    DeviceStatuses statuses;
    StatusLoop loop{statuses};
    Settings settings;
    devctl::test::RecordingFrontend frontend;
    devctl::test::RecordingJournal journal;
    ModuleEnv env{clock, log, loop, loop.counters(), statuses, settings, frontend, journal, {}};
    fake::RecordingLabelLib lib;
    std::shared_ptr<fake::RecordingPagePrinter> pagePtr =
        std::make_shared<fake::RecordingPagePrinter>();
    fake::RecordingPagePrinter& page = *pagePtr;
    PrinterModule module{env, lib};
    std::vector<std::string> events;
};

TEST_F(PrinterModuleTest, PrintThenMouthClosed300msLaterThenReply) {
    ASSERT_TRUE(frontend.deliver(ticket("100")));
    EXPECT_EQ(events, (std::vector<std::string>{"mouth@300", "reply4@300"}));
    const Message& reply = frontend.sent.back().message;
    EXPECT_EQ(reply.getString("result_code"), "400");
    EXPECT_EQ(reply.getInt("PrintStauts"), 0);
    EXPECT_TRUE(reply.has("SaiLCardStauts"));
    EXPECT_EQ(module.checkMode(), 0);
    EXPECT_EQ(module.printState().lastTicketNo, "100");
    EXPECT_TRUE(module.printState().printingTicketNo.empty());
    // Status query, then the print's own sequence.
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"open", "status", "close", "open", "status",
                                                   "close", "open", "setup 832,1216,1,8,6,0,1,1",
                                                   "status", "print", "close"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/TicketBarcode/100.bmp"));
}

TEST_F(PrinterModuleTest, DuplicateWindow) {
    ASSERT_TRUE(frontend.deliver(ticket("7")));
    const std::size_t prints = lib.calls.size();
    frontend.sent.clear();
    clock.advance(1000);
    for (int i = 1; i <= 9; ++i) {
        frontend.deliver(ticket("7"));
        EXPECT_TRUE(frontend.sent.empty()) << i;
    }
    EXPECT_EQ(debug().back(), "Ticket printing , please wait");
    frontend.deliver(ticket("7")); // the tenth duplicate is answered, not printed
    ASSERT_EQ(frontend.withCmd(4).size(), 1U);
    EXPECT_EQ(debug().back(), "Duplicate Ticket=7, No Print");
    EXPECT_EQ(module.printState().duplicateCount, 0);
    // Only status queries were made, no label.
    const std::vector<std::string> later(lib.calls.begin() + static_cast<long>(prints),
                                         lib.calls.end());
    EXPECT_EQ(std::count(later.begin(), later.end(), "print"), 0);
    // Six seconds after the answered duplicate the same number prints again.
    clock.advance(6000);
    frontend.deliver(ticket("7"));
    EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "print"), 2);
}

TEST_F(PrinterModuleTest, EmptyNumberIsNeverADuplicate) {
    frontend.deliver(ticket(""));
    frontend.deliver(ticket(""));
    EXPECT_EQ(frontend.withCmd(4).size(), 2U);
    EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "print"), 2);
}

TEST_F(PrinterModuleTest, PaperOutIsSilentAndLogged) {
    lib.status = 0x02;
    frontend.deliver(ticket("8"));
    EXPECT_TRUE(frontend.sent.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(statuses.printer, 1);
    EXPECT_EQ(std::count(lib.calls.begin(), lib.calls.end(), "print"), 0);
    EXPECT_NE(memo.lines[Memo::RunLog].back().find("Ticket 8 not printed, PrintStauts=1"),
              std::string::npos);
}

TEST_F(PrinterModuleTest, ADroppedConnectionLosesNoTicket) {
    lib.printAnswer = -3;
    frontend.deliver(ticket("9"));
    EXPECT_TRUE(frontend.sent.empty());
    EXPECT_TRUE(module.printState().lastTicketNo.empty());
    EXPECT_TRUE(logged("PrintLBK LK_StartPrint -3"));
    EXPECT_TRUE(logged("Ticket 9 not printed"));
}

TEST_F(PrinterModuleTest, UnopenedLabelPrinterIsNotConnected) {
    lib.openAnswer = -1;
    frontend.deliver(ticket("9"));
    EXPECT_EQ(statuses.printer, -1);
    EXPECT_TRUE(frontend.sent.empty());
}

TEST_F(PrinterModuleTest, StatusRefreshPerFormat) {
    struct Case {
        int format;
        int checkMode; // 2 at start, 0 after a reply
        int before;
        int afterLoop;
        int afterCommandRefresh;
    };
    const Case cases[] = {
        {1, 2, -1, 0, 0},   {4, 2, 1, 0, 0},   {5, 2, -1, 0, 0}, {1, 0, 1, 1, 1},
        {5, 0, -1, -1, -1}, {2, 2, -1, -1, 0}, {3, 2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        PrinterModule m{env, lib};
        settings.ticketFormat = c.format;
        if (c.checkMode == 0) {
            m.setPagePrinter(pagePtr);
            statuses.printer = 0;
            m.onPrintCommand(ticket("x" + std::to_string(c.format)));
        }
        ASSERT_EQ(m.checkMode(), c.checkMode);
        statuses.printer = c.before;
        m.refreshOnLoop();
        EXPECT_EQ(statuses.printer, c.afterLoop) << c.format;
        statuses.printer = c.before;
        m.refreshForCommand();
        EXPECT_EQ(statuses.printer, c.afterCommandRefresh) << c.format;
    }
}

TEST_F(PrinterModuleTest, LabelStatusQueryAndTheCheckButton) {
    const std::pair<std::uint32_t, int> words[] = {{0, 0}, {0x4000, 0}, {0x02, 1}, {0x4002, 1}};
    for (const auto& [word, status] : words) {
        lib.status = word;
        PrinterModule m{env, lib};
        m.btnCheckPrinterClick();
        EXPECT_EQ(statuses.printer, status) << word;
        EXPECT_EQ(m.checkMode(), 0);
    }
    lib.status = 0x4000;
    module.btnCheckPrinterClick();
    EXPECT_EQ(module.statusWord(), "00004000");
    // After a reply to cmd 4 the button does nothing.
    lib.calls.clear();
    module.btnCheckPrinterClick();
    EXPECT_TRUE(lib.calls.empty());
}

TEST_F(PrinterModuleTest, TheLoopRefreshesOnItsDuty) {
    settings.ticketFormat = 0;
    loop.counters().sinceSerialInput = 1000;
    statuses.seller = 1;
    // The query runs beside the loop; a later tick applies what the printer answered.
    for (int i = 0; i < 5000 && module.checkMode() != 0; ++i) {
        loop.slowTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(module.checkMode(), 0);
    EXPECT_EQ(statuses.printer, 0);
}

TEST_F(PrinterModuleTest, FormatOutsideTheListPrintsNothingAndReplies) {
    settings.ticketFormat = 9;
    statuses.printer = 0;
    module.onPrintCommand(ticket("5"));
    EXPECT_EQ(frontend.withCmd(4).size(), 1U);
    EXPECT_TRUE(page.jobs.empty());
}

TEST_F(PrinterModuleTest, WindowsPrintingErrorIsLoggedAndSilent) {
    settings.ticketFormat = 4;
    page.failEnd = true;
    frontend.deliver(ticket("6"));
    EXPECT_TRUE(frontend.sent.empty());
    EXPECT_EQ(debug().back(), "PrintTicket refused");
}

// cmd 4 prints the text it received. Values that a re-serialisation without escaping would break
// (a quote, a line break, a backslash, a nested value) print as the front-end meant them.
TEST_F(PrinterModuleTest, Cmd4PrintsTheTextItReceived) {
    struct Case {
        const char* explain; // as written in the JSON text
        const char* printed; // the value of the remark row on the label
        const char* extra;   // a further member of the message
    };
    const Case cases[] = {
        {R"(Note: \"VIP\"\nback)", ": \"VIP\"\nback", ""},
        {R"(Path:C:\\new)", ":C:\\new", ""},
        {"Note:-", ":-", R"("extra":{"seat":[1,2],"vip":true},)"},
    };
    for (const Case& c : cases) {
        frontend.sent.clear();
        lib.texts.clear();
        std::string text = kSample;
        replace(text, R"("explain":"备注:扫描二维码入场")",
                std::string(c.extra) + R"("explain":")" + c.explain + '"');
        replace(text, R"("Number":"33000020596235")",
                R"("Number":"N)" + std::to_string(&c - cases) + '"');
        frontend.dispatch(gbk(text));
        ASSERT_EQ(frontend.withCmd(4).size(), 1U) << c.explain;
        const bool rowPrinted = std::any_of(
            lib.texts.begin(), lib.texts.end(),
            [&c](const fake::RecordingLabelLib::Text& t) { return t.text == c.printed; });
        EXPECT_TRUE(rowPrinted) << c.explain;
    }
}

// A clock whose wall time the test sets apart from its monotonic time, as a time service or an
// operator setting the clock does.
class WallJumpClock final : public Clock {
  public:
    explicit WallJumpClock(std::int64_t start) : monotonic_(start), wall_(start) {}
    std::int64_t localMs() const override { return wall_; }
    std::int64_t monotonicMs() const override { return monotonic_; }
    void sleepMs(int ms) override { advance(ms); }
    void advance(std::int64_t ms) {
        monotonic_ += ms;
        wall_ += ms;
    }
    void jumpWall(std::int64_t ms) { wall_ += ms; }

  private:
    std::int64_t monotonic_;
    std::int64_t wall_;
};

// The duplicate window counts the time that passed, whatever the wall clock says.
TEST_F(PrinterModuleTest, TheDuplicateWindowIgnoresWallClockJumps) {
    struct Case {
        std::int64_t wallJumpMs;
        std::int64_t elapsedMs;
        bool printedAgain;
    };
    const Case cases[] = {
        {-3'600'000, 6000, true},  // set back an hour: 6 s later the same number prints again
        {+3'600'000, 1000, false}, // set forward an hour: 1 s later it is still a duplicate
        {0, 1000, false},
        {0, 6000, true},
    };
    for (const Case& c : cases) {
        WallJumpClock jumping{start};
        ModuleEnv jumpingEnv{jumping,  log,     loop, loop.counters(), statuses, settings,
                             frontend, journal, {}};
        jumpingEnv.programDir = dir.path();
        PrinterModule m{jumpingEnv, lib};
        m.setPagePrinter(pagePtr);
        m.onPrintCommand(ticket("42"));
        const auto prints = [this] {
            return std::count(lib.calls.begin(), lib.calls.end(), "print");
        };
        const auto before = prints();
        jumping.jumpWall(c.wallJumpMs);
        jumping.advance(c.elapsedMs);
        m.onPrintCommand(ticket("42"));
        EXPECT_EQ(prints() - before, c.printedAgain ? 1 : 0) << c.wallJumpMs << " " << c.elapsedMs;
    }
}

// A label printer whose opening waits until the test lets it go on (at most 5 s), and which
// notes the thread that opened it.
class GatedLabelLib : public fake::RecordingLabelLib {
  public:
    int LK_Open_USB() override {
        openedOn = std::this_thread::get_id();
        gate.wait_for(std::chrono::seconds(5));
        return RecordingLabelLib::LK_Open_USB();
    }
    void letGo() { release.set_value(); }

    std::thread::id openedOn;

  private:
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
};

// The loop's status query leaves the window thread free: it runs on a thread of its own, and its
// result is applied on the window thread at a later slow tick.
TEST_F(PrinterModuleTest, TheLoopsStatusQueryRunsOffTheWindowThread) {
    GatedLabelLib gated;
    gated.status = 0x02;
    PrinterModule m{env, gated};
    settings.ticketFormat = 0;
    statuses.printer = 0;
    m.refreshOnLoop();
    EXPECT_EQ(statuses.printer, 0); // nothing changed while the printer has not answered
    EXPECT_EQ(m.checkMode(), kCheckModeStart);
    m.refreshOnLoop(); // a query under way is not started twice
    gated.letGo();
    for (int i = 0; i < 5000 && statuses.printer == 0; ++i) {
        m.takeStatusQuery();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(statuses.printer, 1);
    EXPECT_EQ(m.statusWord(), "00000002");
    EXPECT_EQ(m.checkMode(), 0);
    EXPECT_NE(gated.openedOn, std::this_thread::get_id());
    EXPECT_EQ(gated.calls, (std::vector<std::string>{"open", "status", "close"}));
}

// A print while the loop's query is under way waits for it: the printer's device file opens
// once at a time, so the query and the print never overlap.
TEST_F(PrinterModuleTest, APrintWaitsForTheQueryUnderWay) {
    GatedLabelLib gated;
    PrinterModule m{env, gated};
    m.setPagePrinter(pagePtr);
    settings.ticketFormat = 0;
    m.refreshOnLoop();
    std::thread later([&gated] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gated.letGo();
    });
    m.onPrintCommand(ticket("77"));
    later.join();
    EXPECT_EQ(frontend.withCmd(4).size(), 1U);
    const std::vector<std::string> head(gated.calls.begin(), gated.calls.begin() + 3);
    EXPECT_EQ(head, (std::vector<std::string>{"open", "status", "close"}));
    EXPECT_EQ(std::count(gated.calls.begin(), gated.calls.end(), "open"),
              std::count(gated.calls.begin(), gated.calls.end(), "close"));
}

// Every ticket that was to print is in the journal before the reply, printed or not; an
// unanswered duplicate is no print at all.
TEST_F(PrinterModuleTest, TheJournalHoldsEveryTicketPrintedOrNot) {
    journal.mark = [this] {
        return frontend.sent.size();
    };
    frontend.deliver(ticket("100"));
    frontend.deliver(ticket("100")); // a duplicate within the window
    lib.printAnswer = -3;
    frontend.deliver(ticket("101"));
    lib.status = 0x02;
    frontend.deliver(ticket("102"));
    using Lines = std::vector<test::JournalLine>;
    EXPECT_EQ(journal.lines,
              (Lines{{"end", 0, "ticket-print", "print", 1, "100", "ok", 0},
                     {"end", 0, "ticket-print", "print", 0, "101", "failed", 1},
                     {"end", 0, "ticket-print", "print", 0, "102", "printer not ready", 1}}));
}

} // namespace
} // namespace devctl::printer
