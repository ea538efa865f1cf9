// The deposit link on the virtual clock: a recording socket stands for the service's connection
// and a recording writer for the eater's slot.

#include "core/codec.h"
#include "core/settings.h"
#include "core/statuses.h"
#include "devices/eater/module.h"
#include "support/hex_bytes.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace devctl::eater {
namespace {

using frontend::Message;
using test::bytesOf;

// Stands in for the service's connection. It records every connect attempt and every written text
// and never talks to a network. Its state changes only when a test calls connectTo, accept or
// drop, or sets `state` directly.
class RecordingSocket : public DepositSocket {
  public:
    // `link` is what accept and drop call back into, so they must not run before a link has
    // attached itself.
    void attach(DepositLink* l) override { link = l; }
    // True while Connecting as well as Connected, so an attempt that accept never answers still
    // counts as under way to the link's connect schedule.
    bool isActive() const override { return state != State::Idle; }
    bool isConnected() const override { return state == State::Connected; }
    // Always reports success and only moves to Connecting; the link sees a connection only after a
    // later accept().
    bool connectTo(const std::string& host, int port) override {
        attempts.push_back(host + ":" + std::to_string(port));
        state = State::Connecting;
        return true;
    }
    void write(std::string bytes) override { written.push_back(std::move(bytes)); }

    // The service accepts / drops the connection.
    void accept() {
        // The state must be Connected before onConnected runs, because the link writes its first
        // heartbeat from inside that call.
        state = State::Connected;
        link->onConnected("127.0.0.1/38000");
    }
    void drop() {
        // Set to Idle before onDisconnected, so the link sees a socket that is no longer active.
        state = State::Idle;
        link->onDisconnected("127.0.0.1/38000");
    }
    // `at` throws when fewer than i+1 texts were written, and the dereference assumes the text
    // parses as a message.
    Message message(std::size_t i) const { return *Message::parse(written.at(i)); }

    enum class State { Idle, Connecting, Connected };
    State state = State::Idle;
    DepositLink* link = nullptr;
    std::vector<std::string> attempts;
    std::vector<std::string> written;
};

// Members are built in the order they are declared, so `env` takes the clock, logger, loop and the
// rest fully built. The constructor body uses `socket`, which is declared after `module`; that
// works because the body runs only after every member exists.
class DepositLinkTest : public ::testing::Test {
  protected:
    DepositLinkTest() {
        settings.saveTicketEnable = true;
        // The sink goes in before start(), so every line logged from here on can be looked up by
        // level in `memo`.
        logger.setMemoSink(&memo);
        logger.start();
        // With the hex switch on, received eater chunks are logged as hex; one test turns it off
        // to see them as text.
        logger.debugSwitch(kDebugSwitch) = true;
        logger.debugSwitch(kShowHexSwitch) = true;
        module.setSocket(socket);
        // Each frame the module writes towards the eater is kept with the virtual time it was
        // written, which is how the tests measure the gap between Disable and Clear.
        module.attachSlot([this](std::string_view bytes) {
            eater.push_back({std::string(bytes), clock.localMs()});
        });
    }
    DepositLink& link() { return module.link(); }
    // Returns an empty list when nothing was logged at that level.
    std::vector<std::string> debugLines() const {
        const auto it = memo.lines.find(Memo::Debug);
        return it == memo.lines.end() ? std::vector<std::string>{} : it->second;
    }
    std::vector<std::string> errorLines() const {
        const auto it = memo.lines.find(Memo::RunLog);
        return it == memo.lines.end() ? std::vector<std::string>{} : it->second;
    }
    // Each tick moves the virtual clock 100 ms before the slow tick, so slow tick n of a test
    // falls n × 100 ms after its start.
    void tick() {
        clock.advance(100);
        loop.slowTick();
    }

    test::TempDir dir;
    // A fixed start time makes every "sign" timestamp the same on each run.
    VirtualClock clock{fromLocalTime({2024, 4, 16, 14, 5, 9, 250})};
    test::RecordingMemo memo;
    Logger logger{dir.path(), clock};
    DeviceStatuses statuses;
    StatusLoop loop{statuses};
    Settings settings;
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    ModuleEnv env{clock,    logger,  loop, loop.counters(), statuses, settings,
                  frontend, journal, {},   dir.path()};
    EaterModule module{env};
    std::shared_ptr<RecordingSocket> socket = std::make_shared<RecordingSocket>();
    struct Write {
        std::string bytes;
        std::int64_t atMs;
    };
    std::vector<Write> eater;
};

// The socket is put in Connecting by hand so that accept() looks like the answer to a real
// attempt. The heartbeat goes out 300 ms after the connection and is signed with the time it is
// sent. It uses 1001, the first sequence number.
TEST_F(DepositLinkTest, ConnectingSendsHeartbeat1001After300Ms) {
    socket->state = RecordingSocket::State::Connecting;
    const std::int64_t before = clock.localMs();
    socket->accept();
    EXPECT_EQ(clock.localMs() - before, 300);
    ASSERT_EQ(socket->written.size(), 1u);
    const std::string sign = std::to_string(frontend::timestampOf(clock.localMs()));
    EXPECT_EQ(socket->written[0], R"({"cmd":"Heartbeat","dev":"6660CCCC","msg":"normal","sign":")" +
                                      sign + R"(","sn":"1001"})");
    const auto lines = debugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SaveTicket Connect:127.0.0.1/38000");
    EXPECT_EQ(lines[1], "SaveTicket Send Xintiao=" + socket->written[0]);
}

// 2C 01 read low byte first is 0x012C = 300, the "msg" of the count. The count, the second count
// and the scan made while the link was down are not sent. Numbering goes on at 1003 with the next
// heartbeat, then 1004 for the bin-full frame.
TEST_F(DepositLinkTest, SequenceNumbersHaveNoGapsAcrossADroppedLink) {
    socket->accept();
    link().EaterReceive(bytesOf("BA 05 02 00 2C 01 2F"));
    socket->drop();
    // Counted while the service is away: nothing goes out and no number is used.
    link().EaterReceive(bytesOf("BA 05 02 00 2D 01 30"));
    link().ForwardScan("0102");
    socket->accept();
    link().EaterReceive(bytesOf("BA 03 11 01 12"));
    std::vector<std::string> sns;
    for (std::size_t i = 0; i < socket->written.size(); ++i) {
        sns.push_back(socket->message(i).getString("cmd") + " " +
                      socket->message(i).getString("sn"));
    }
    EXPECT_EQ(sns, (std::vector<std::string>{"Heartbeat 1001", "DepozitStart 1002",
                                             "Heartbeat 1003", "BinFullErr 1004"}));
    EXPECT_EQ(socket->message(1).getString("msg"), "300");
    // Error notices log under "SaveTicket Send=" and counts under "SaveTicket Send Ticketing=", as
    // the table below also shows.
    EXPECT_EQ(debugLines().back(), "SaveTicket Send=" + socket->written.back());
}

// Each row gives the frame's bytes, what should reach the service, and the prefix of its debug
// line. Count frames carry their value low byte first (2D 01 is 301). Type 02 sends nothing and
// type 03 is reported as a paper error. The two acknowledgements, BA 02 01 01 and BA 02 03 03,
// send nothing.
TEST_F(DepositLinkTest, EveryEaterFrameOfTheTableReachesTheService) {
    struct Case {
        const char* bytes;
        const char* sent; // "cmd msg", or "" for nothing
        const char* prefix;
    };
    const Case cases[] = {
        {"BA 05 02 00 2C 01 2F", "DepozitStart 300", "SaveTicket Send Ticketing="},
        {"BA 05 02 01 2D 01 31", "DepozitStart 301", "SaveTicket Send Ticketing="},
        {"BA 05 02 02 2D 01 32", "", ""},
        {"BA 05 02 03 2D 01 33", "EaterPaperErr 1", "SaveTicket Send="},
        {"BA 03 10 01 11", "EaterPaperErr 1", "SaveTicket Send="},
        {"BA 03 10 00 10", "EaterPaperErr 0", "SaveTicket Send="},
        {"BA 03 11 01 12", "BinFullErr 1", "SaveTicket Send="},
        {"BA 03 11 00 11", "BinFullErr 0", "SaveTicket Send="},
        {"BA 02 01 01", "", ""},
        {"BA 02 03 03", "", ""},
    };
    socket->accept();
    for (const Case& c : cases) {
        const std::size_t before = socket->written.size();
        // Cleared per case so that lines[0] is the receive line of this frame and no earlier one.
        memo.lines.clear();
        link().EaterReceive(bytesOf(c.bytes));
        const auto lines = debugLines();
        ASSERT_FALSE(lines.empty()) << c.bytes;
        EXPECT_EQ(lines[0], "Rece Eater:" + toHex(bytesOf(c.bytes))) << c.bytes;
        if (std::string(c.sent).empty()) {
            EXPECT_EQ(socket->written.size(), before) << c.bytes;
            continue;
        }
        ASSERT_EQ(socket->written.size(), before + 1) << c.bytes;
        const Message m = socket->message(before);
        EXPECT_EQ(m.getString("cmd") + " " + m.getString("msg"), c.sent) << c.bytes;
        EXPECT_EQ(m.getString("dev"), "6660CCCC");
        // Exactly two debug lines per frame: the receive line and the send line.
        ASSERT_EQ(lines.size(), 2u) << c.bytes;
        EXPECT_EQ(lines[1], c.prefix + socket->written.back()) << c.bytes;
    }
}

// The first chunk holds an acknowledgement, a complete count (FA 00 = 250) and the BA 05 start of
// a third frame. The second chunk finishes it as 02 01 2C 01 30 = 300. The heartbeat and the two
// counts make three texts.
TEST_F(DepositLinkTest, ACountBehindAnAcknowledgementInOneChunkIsNotLost) {
    socket->accept();
    link().EaterReceive(bytesOf("BA 02 01 01 BA 05 02 01 FA 00 FD BA 05"));
    link().EaterReceive(bytesOf("02 01 2C 01 30"));
    ASSERT_EQ(socket->written.size(), 3u);
    EXPECT_EQ(socket->message(1).getString("msg"), "250");
    EXPECT_EQ(socket->message(2).getString("msg"), "300");
}

TEST_F(DepositLinkTest, EaterChunksShowAsTextUpToTheirNulWithoutTheHexBox) {
    logger.debugSwitch(kShowHexSwitch) = false;
    // The chunk's five bytes include a NUL. With hex off, the text line stops at it, and because
    // none of the bytes forms a frame, all five are reported as outside any frame.
    link().EaterReceive(std::string("AB\0CD", 5));
    EXPECT_EQ(debugLines(),
              (std::vector<std::string>{"Rece Eater:AB", "Rece Eater: 5 bytes outside any frame"}));
}

// The rows show that a trailing 0D0A is dropped only when the code also begins with AACC, and the
// AACC itself is kept. "AACC0D0A" therefore becomes "AACC", while a code lacking either end is
// sent as scanned.
TEST_F(DepositLinkTest, ScannedCodesLoseOnlyAWholeWrapping) {
    struct Case {
        const char* hex;
        const char* msg;
    };
    const Case cases[] = {{"AACC0102030D0A", "AACC010203"},
                          {"0102030D0A", "0102030D0A"},
                          {"AACC010203", "AACC010203"},
                          {"AACC0D0A", "AACC"}};
    socket->accept();
    for (const Case& c : cases) {
        // The scanner hands every code on under this name.
        ASSERT_TRUE(env.calls.callWithText("forwardScan", c.hex));
        const Message m = socket->message(socket->written.size() - 1);
        EXPECT_EQ(m.getString("cmd"), "loadcard");
        EXPECT_EQ(m.getString("msg"), c.msg) << c.hex;
    }
}

TEST_F(DepositLinkTest, ADisabledLinkNeitherConnectsNorSends) {
    settings.saveTicketEnable = false;
    // 200 ticks are 20 s of virtual time, longer than the connect schedule's first attempt at tick
    // 54.
    for (int i = 0; i < 200; ++i) {
        tick();
    }
    EXPECT_TRUE(socket->attempts.empty());
    // The socket is forced to Connected so that a missing write can only come from the disabled
    // setting, not from a missing connection.
    socket->state = RecordingSocket::State::Connected;
    link().EaterReceive(bytesOf("BA 03 11 01 12"));
    link().ForwardScan("0102");
    link().onData(R"({"cmd":"ReadCard"})");
    EXPECT_TRUE(socket->written.empty());
    // Nothing sent also means no sequence number was used.
    EXPECT_EQ(link().sequence(), kFirstSequence);
}

// The front end is reported up, yet attempts follow the same schedule: every 33 ticks from tick
// 54, so 54, 87, 120 and 153. An attempt is made only when the socket is not active.
TEST_F(DepositLinkTest, ConnectsOnTheFrontEndScheduleWhateverTheFrontEnd) {
    loop.answer(Query::FrontendLinkUp, [] { return 1; });
    settings.saveTicketIP = "127.0.0.1";
    settings.saveTicketPort = 38001;
    std::vector<int> at;
    for (int n = 1; n <= 130; ++n) {
        const std::size_t before = socket->attempts.size();
        tick();
        if (socket->attempts.size() > before) {
            at.push_back(n);
            if (n == 54) {
                // Going back to Idle right away stands for a refused attempt, so the next slot
                // (87) tries again.
                socket->state = RecordingSocket::State::Idle; // refused
            }
        }
    }
    // Slow ticks 54 and 87; at 120 the attempt of 87 is still under way.
    EXPECT_EQ(at, (std::vector<int>{54, 87}));
    EXPECT_EQ(socket->attempts[0], "127.0.0.1:38001");
    // Accept then drop at tick 130 leaves the socket Idle, so the next slot, 120 + 33 = 153, makes
    // the third attempt.
    socket->accept();
    socket->drop();
    for (int n = 131; n <= 153; ++n) {
        tick();
    }
    EXPECT_EQ(socket->attempts.size(), 3u) << "reconnects at 153 after the service dropped";
}

// Replies are compared with "sign" removed because it depends on the moment of sending; `eater`
// lists the frames the command wrote to the eater.
struct TableCase {
    const char* name;
    std::string received;
    std::vector<std::string> replies; // wire texts without "sign"
    std::vector<std::string> eater;   // hex of the frames written to the eater
};

// The reply's text with its "sign" removed; checks that the sign is the current timestamp.
std::string withoutSign(const std::string& wire, const std::string& expectedSign) {
    // Assumes the reply parses. The echo case in the table shows that serialize writes keys in
    // sorted order, so the expected texts are written sorted as well.
    Message m = *Message::parse(wire);
    EXPECT_EQ(m.getString("sign"), expectedSign) << wire;
    m.remove("sign");
    return m.serialize();
}

// A heartbeat before init is answered with "times" numbered from the link's own sequence (1002,
// after the 1001 heartbeat), not with the service's sn. ReadCard answers with the request's dev
// and sn and result 400. DepozitStart enables the eater; DepozitEnd disables it and then clears
// it. "times", "loadcard" and "CardLeave" get no answer.
TEST_F(DepositLinkTest, EachServiceCommandGetsItsAnswerAndAction) {
    const TableCase cases[] = {
        {"heartbeat before init",
         R"({"cmd":"Heartbeat","sn":"5"})",
         {R"({"cmd":"times","dev":"6660CCCC","msg":"normal","sn":"1002"})"},
         {}},
        {"times", R"({"cmd":"times"})", {}, {}},
        {"loadcard", R"({"cmd":"loadcard","msg":"x"})", {}, {}},
        {"card leaves", R"({"cmd":"CardLeave"})", {}, {}},
        {"read card",
         R"({"cmd":"ReadCard","dev":"d","sign":"1","sn":"7"})",
         {R"({"cmd":"ReadCard","dev":"d","result":"400","sn":"7"})"},
         {}},
        {"deposit starts",
         R"({"cmd":"DepozitStart","msg":"","sn":"8"})",
         {R"({"cmd":"DepozitStart","msg":"","sn":"8"})"},
         {"BA03010102"}},
        {"deposit ends",
         R"({"cmd":"DepozitEnd","sn":"9"})",
         {R"({"cmd":"DepozitEnd","sn":"9"})"},
         {"BA03010001", "BA020303"}},
        {"anything else is echoed",
         R"({"cmd":"Whatever","x":"y","n":5})",
         {R"({"cmd":"Whatever","n":5,"x":"y"})"},
         {}},
        {"no cmd at all is echoed", R"({"x":"y"})", {R"({"x":"y"})"}, {}},
    };
    socket->accept();
    for (const TableCase& c : cases) {
        const std::size_t before = socket->written.size();
        // Cleared per case so that each row sees only the eater frames its own command wrote.
        eater.clear();
        // Answers are signed when they go out, after the 200 ms wait.
        const std::string sign = std::to_string(frontend::timestampOf(clock.localMs() + 200));
        link().onData(c.received);
        std::vector<std::string> replies;
        for (std::size_t i = before; i < socket->written.size(); ++i) {
            replies.push_back(withoutSign(socket->written[i], sign));
        }
        EXPECT_EQ(replies, c.replies) << c.name;
        std::vector<std::string> frames;
        for (const Write& w : eater) {
            frames.push_back(toHex(w.bytes));
        }
        EXPECT_EQ(frames, c.eater) << c.name;
    }
}

TEST_F(DepositLinkTest, TheEaterIsClearedAfterItWasDisabledFor800Ms) {
    socket->accept();
    link().onData(R"({"cmd":"DepozitEnd"})");
    ASSERT_EQ(eater.size(), 2u);
    // 800 ms of virtual time pass between writing Disable and writing Clear, which only the
    // recorded write times can show.
    EXPECT_EQ(eater[1].atMs - eater[0].atMs, 800);
    const auto lines = debugLines();
    EXPECT_EQ(lines[lines.size() - 2], "Send Eater Disable:BA03010001");
    EXPECT_EQ(lines.back(), "Send Eater Clear:BA020303");
}

TEST_F(DepositLinkTest, InitAndPrintFillTheReceiptAndAnswerWithoutTheirFields) {
    int printed = 0;
    ReceiptData atPrint;
    // The callback takes the receipt as it stands when printing starts. It also checks that the
    // "print" answer is already the last text written.
    link().setPrint([&] {
        ++printed;
        atPrint = link().receipt();
        // The answer went out before the receipt prints.
        EXPECT_EQ(socket->message(socket->written.size() - 1).getString("cmd"), "print");
    });
    socket->accept();
    link().onData(R"({"cmd":"init","shopname":"Shop","devname":"E1","explain":"a\r\nb","sn":"3"})");
    link().onData(R"({"cmd":"print","QRcode":"R-1","ticket":"300","time":"2024-04-16 14:05",)"
                  R"("valid":"2024-12-31 23:59:59"})");
    ASSERT_EQ(socket->written.size(), 3u);
    Message init = socket->message(1);
    init.remove("sign");
    // The init answer carries result 400 and the request's sn, with none of the receipt fields it
    // received.
    EXPECT_EQ(init.serialize(), R"({"cmd":"init","result":"400","sn":"3"})");
    Message print = socket->message(2);
    print.remove("sign");
    // The print request had no "sn", so its answer has none.
    EXPECT_EQ(print.serialize(), R"({"cmd":"print","result":"400"})");
    EXPECT_EQ(printed, 1);
    EXPECT_EQ(atPrint.shopName, "Shop");
    EXPECT_EQ(atPrint.deviceName, "E1");
    EXPECT_EQ(atPrint.receiptNote, "a\r\nb");
    EXPECT_EQ(atPrint.receiptNumber, "R-1");
    EXPECT_EQ(atPrint.ticketCount, "300");
    EXPECT_EQ(atPrint.receiptTime, "2024-04-16 14:05");
    EXPECT_EQ(atPrint.receiptValid, "2024-12-31 23:59:59");
    // Heartbeats after init ask for nothing, and log only their empty line.
    memo.lines.clear();
    link().onData(R"({"cmd":"Heartbeat"})");
    EXPECT_EQ(socket->written.size(), 3u);
    // After init, a heartbeat writes nothing and leaves only an empty debug line.
    EXPECT_EQ(debugLines(), std::vector<std::string>{""});
    // A print without "QRcode" clears the number and still prints.
    link().onData(R"({"cmd":"print","ticket":"5"})");
    EXPECT_EQ(printed, 2);
    // Fields missing from a print request are emptied, while fields set by init (the shop name)
    // stay.
    EXPECT_EQ(link().receipt().receiptNumber, "");
    EXPECT_EQ(link().receipt().receiptValid, "");
    EXPECT_EQ(link().receipt().shopName, "Shop");
}

// Logged in this order: an empty line, the received text, the ticket count, the validity, the
// time, the number, and then the answer.
TEST_F(DepositLinkTest, PrintLogsItsFieldsInTheirOrder) {
    socket->accept();
    memo.lines.clear();
    link().onData(R"({"cmd":"print","QRcode":"R-1","ticket":"3","time":"t","valid":"v"})");
    const auto lines = debugLines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1],
              std::string("SaveTicket Rece=") +
                  R"({"cmd":"print","QRcode":"R-1","ticket":"3","time":"t","valid":"v"})");
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 2, lines.begin() + 6),
        (std::vector<std::string>{"TicketNum=3", "TicketValid=v", "PrintTime=t", "BilloNo=R-1"}));
    EXPECT_EQ(lines[6], "SaveTicket Send=" + socket->written.back());
}

TEST_F(DepositLinkTest, EveryMessageOfAReadIsHandledInOrderAndASplitOneWaits) {
    socket->accept();
    // Set to 50 so that the check below shows that handling a message from the service resets the
    // counter to 0.
    const int ticksBefore = loop.counters().sinceTicketEater = 50;
    const std::int64_t start = clock.localMs();
    link().onData(R"({"cmd":"DepozitStart"}{"cmd":"ReadCard","sn":"1"}{"cmd":"Dep)");
    // Two complete objects each wait 200 ms, 400 ms in all. The third object is cut off and is not
    // handled yet.
    EXPECT_EQ(clock.localMs() - start, 400) << "200 ms before each message";
    EXPECT_EQ(loop.counters().sinceTicketEater, 0) << ticksBefore;
    ASSERT_EQ(socket->written.size(), 3u);
    EXPECT_EQ(socket->message(1).getString("cmd"), "DepozitStart");
    EXPECT_EQ(socket->message(2).getString("cmd"), "ReadCard");
    EXPECT_GT(link().pendingBytes(), 0u);
    // The next read completes the held bytes into DepozitEnd, which is then handled and empties
    // the buffer.
    link().onData(R"(ozitEnd"})");
    ASSERT_EQ(socket->written.size(), 4u);
    EXPECT_EQ(socket->message(3).getString("cmd"), "DepozitEnd");
    EXPECT_EQ(link().pendingBytes(), 0u);
    EXPECT_TRUE(errorLines().empty());
}

TEST_F(DepositLinkTest, TextThatIsNoJsonIsDroppedWithOneLogLine) {
    struct Case {
        const char* read;
        const char* line; // the error line, or "" for none
        std::size_t replies;
    };
    // Plain text is dropped with a count of its bytes, and a bare "\r\n" is dropped without a
    // line. Text before an object is discarded while the object is still answered. A malformed
    // object is cut short, and the object after it still gets its one answer.
    const Case cases[] = {
        {"hello", "SaveTicketRead text that is no JSON object, 5 bytes discarded", 0},
        {"\r\n", "", 0},
        {R"(xy{"cmd":"ReadCard"})", "SaveTicketRead text that is no JSON object, 2 bytes discarded",
         1},
        {R"({"cmd":"ReadCard",}{"cmd":"ReadCard"})",
         "SaveTicketRead object cut short, 18 bytes discarded", 1},
    };
    socket->accept();
    for (const Case& c : cases) {
        memo.lines.clear();
        const std::size_t before = socket->written.size();
        link().onData(c.read);
        const auto errors = errorLines();
        if (std::string(c.line).empty()) {
            EXPECT_TRUE(errors.empty()) << c.read;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.read;
            EXPECT_NE(errors[0].find(c.line), std::string::npos) << errors[0];
        }
        EXPECT_EQ(socket->written.size() - before, c.replies) << c.read;
    }
}

TEST_F(DepositLinkTest, AnObjectLeftUnfinishedIsDroppedAtTheNextCheck) {
    socket->accept();
    link().onData(R"({"cmd":"ReadCard")");
    // After kUnfinishedMs with nothing more read, the 17 held bytes of `{"cmd":"ReadCard"` are
    // dropped at the next connect() check.
    clock.advance(DepositLink::kUnfinishedMs);
    link().connect();
    EXPECT_EQ(link().pendingBytes(), 0u);
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_NE(errorLines()[0].find("SaveTicketRead object unfinished for 2 s, 17 bytes discarded"),
              std::string::npos);
}

TEST_F(DepositLinkTest, ADroppedConnectionForgetsItsUnfinishedObjectWithALogLine) {
    socket->accept();
    link().onData(R"({"cmd":"Read)");
    // A drop discards the 12 held bytes of `{"cmd":"Read`, so the rest sent after reconnecting is
    // not joined to them.
    socket->drop();
    EXPECT_EQ(link().pendingBytes(), 0u);
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_NE(errorLines()[0].find("SaveTicketRead object cut short, 12 bytes discarded"),
              std::string::npos);
    EXPECT_EQ(debugLines().back(), "SaveTicket Disconnect:127.0.0.1/38000");
    socket->accept();
    link().onData(R"(Card"})");
    // Only the two heartbeats are written; the leftover `Card"}` gets no answer.
    EXPECT_EQ(socket->written.size(), 2u) << "only the second heartbeat";
}

using test::JournalLine;
using Lines = std::vector<JournalLine>;

// A ticket deposit from the service's start over the eater's counts to its end, each record
// before the service hears of it; and the receipt, which this program without a page printer
// cannot print.
TEST_F(DepositLinkTest, TheJournalHoldsTheTicketDepositAndItsReceipt) {
    // Each journal record stores how many texts had gone out when it was made. Step 300 at mark 2
    // was recorded before its count became text 3. The end at mark 4 was recorded before the
    // DepozitEnd answer (text 5). The receipt at mark 6 comes after the print answer, and it fails
    // because this module has no page printer.
    journal.mark = [this] {
        return socket->written.size();
    };
    socket->accept(); // 1: the heartbeat
    link().onData(R"({"cmd":"DepozitStart","msg":"","sn":"8"})");
    link().EaterReceive(bytesOf("BA 05 02 00 2C 01 2F")); // 300
    link().EaterReceive(bytesOf("BA 05 02 00 2D 01 30")); // 301
    link().onData(R"({"cmd":"DepozitEnd","sn":"9"})");
    link().onData(R"({"cmd":"print","QRcode":"R-1","ticket":"301"})");
    EXPECT_EQ(journal.lines,
              (Lines{{"begin", 1, "ticket-deposit", "request", 0, "", "started", 1},
                     {"step", 1, "ticket-deposit", "count", 300, "", "ok", 2},
                     {"step", 1, "ticket-deposit", "count", 301, "", "ok", 3},
                     {"end", 1, "ticket-deposit", "end", 301, "", "ok", 4},
                     {"end", 0, "receipt-print", "print", 301, "R-1", "failed", 6}}));
}

} // namespace
} // namespace devctl::eater
