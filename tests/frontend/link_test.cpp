/*
 * Tests the frontend link, which keeps a TCP connection to the configured frontend, signs and
 * sends JSON messages, and re-sends an awaited message until bytes come back. It also frames the
 * incoming byte stream into JSON objects and hands each to the handler routed by its cmd. A fake
 * socket lets each test decide when a connect succeeds and when the link drops, and a virtual
 * clock makes the blocking waits measurable. The status loop's slow ticks drive connecting,
 * heartbeats and re-sends. The memos and the error log are read to check what is, and is not,
 * written there.
 */
#include "core/clock.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "frontend/link.h"
#include "frontend/receive_buffer.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::frontend {
namespace {

// Signing key put into the settings; the last link test checks it never shows up in a memo, a
// written message or the error log.
const std::string kKey = "5e3c1f0a9b8d7e6f5a4b3c2d1e0f9a8b";

// A socket whose connection attempts, writes and drops the test decides.
class FakeSocket : public FrontendSocket {
  public:
    bool isActive() const override { return active; }
    // Returns false while a connection is active, which is how an attempt meets a busy socket;
    // otherwise it records the attempt, and with refuse set it leaves the socket inactive so the
    // attempt fails at once. A connection is up only after accept.
    bool connectTo(const std::string& host, int port) override {
        if (active) {
            return false;
        }
        attempts.push_back(host + ":" + std::to_string(port));
        active = !refuse;
        return true;
    }
    void write(std::string bytes) override { written.push_back(std::move(bytes)); }
    // The link hears of the drop only when a connection had been accepted, so dropping a pending
    // attempt sends no onDisconnected.
    void disconnect() override {
        const bool wasConnected = connected;
        active = connected = false;
        ++disconnects;
        if (wasConnected) {
            link->onDisconnected();
        }
    }
    void accept() {
        active = connected = true;
        link->onConnected();
    }

    FrontendLink* link = nullptr;
    bool active = false;
    bool connected = false;
    bool refuse = false; // attempts fail at once
    int disconnects = 0;
    std::vector<std::string> attempts;
    std::vector<std::string> written;
};

// A message counts as signed when it has a timestamp and its sign equals the MD5 hex of its
// signing text with &key= and the key appended.
bool validlySigned(const std::string& wire) {
    const auto m = Message::parse(wire);
    return m && m->has("timestamp") &&
           m->getString("sign") == md5Hex(signingText(*m) + "&key=" + kKey);
}

std::int64_t cmdOf(const std::string& wire) {
    const auto m = Message::parse(wire);
    return m ? m->getInt("cmd") : -1;
}

Message cardReport() {
    Message m;
    m.set("cmd", 2).set("card_id", "04A1B2C3D4E5F6").set("deveceid", "K-0012");
    return m.set("result_code", "400");
}

SendOptions awaiting() {
    SendOptions o;
    o.awaitAnswer = true;
    o.restartSinceSend = true;
    return o;
}

class LinkTest : public ::testing::Test {
  protected:
    // Commands 2, 3, 4, 7 and 15 are routed to a handler that records the serialised message; any
    // other cmd has no handler, which the tests use to show ignored text.
    LinkTest() {
        settings.ip = "frontend.local";
        settings.port = 4567;
        settings.signKey = kKey;
        logger.setMemoSink(&memo);
        socket.link = &link;
        link.attachDuties(loop);
        for (int cmd : {2, 3, 4, 7, 15}) {
            link.route(cmd, [this](const Message& m) { received.push_back(m.serialize()); });
        }
    }

    // Each slow tick of the status loop stands for 100 ms of clock time.
    void tick() {
        clock.advance(100);
        loop.slowTick();
    }
    // Step 7 of the slow schedule, 33 slow ticks after the previous one.
    void scheduleTick33() {
        // Adding 33 lifts sinceSend past the re-send threshold of more than 10, so each call
        // re-sends whenever an answer is still awaited.
        loop.counters().sinceSend += 33;
        link.resendCheck();
        if (!link.posLinkUp()) {
            link.connect();
        }
    }
    std::vector<std::string> memoLines(Memo which) { return memo.lines[which]; }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime(LocalTime{2024, 3, 5, 14, 7, 9, 250})};
    Logger logger{dir.path(), clock};
    test::RecordingMemo memo;
    DeviceStatuses statuses{0, -1, 2, 1};
    Settings settings;
    FakeSocket socket;
    StatusLoop loop{statuses};
    // Declared last, so the clock, logger, counters, statuses, settings and socket it is built
    // from are constructed before it.
    FrontendLink link{clock, logger, loop.counters(), statuses, settings, socket};
    std::vector<std::string> received; // serialised messages handed to the handlers
};

TEST_F(LinkTest, StatusLabelShowsTheAddressAndWhetherTheLinkIsUp) {
    // While down the label reads Fail! with the flag set; once connected it reads OK! with the
    // flag clear.
    EXPECT_EQ(link.statusLabel(), (StatusLabel{"frontend.local:4567 Fail!", true}));
    link.connect();
    socket.accept();
    EXPECT_EQ(link.statusLabel(), (StatusLabel{"frontend.local:4567 OK!", false}));
}

TEST_F(LinkTest, ConnectsEvery33TicksUntilConnectedAndSkipsWhileBusy) {
    // With refuse set each attempt fails at once, and attempts land every 33 ticks from tick 54.
    // After refuse is cleared, the attempt at 219 leaves the socket active but unaccepted, so the
    // one at 252 finds it busy and is not recorded: six attempts in all. After accept no further
    // attempt is made up to tick 400.
    socket.refuse = true;
    std::vector<int> attemptTicks;
    while (loop.n() < 200) {
        const std::size_t before = socket.attempts.size();
        tick();
        if (socket.attempts.size() != before) {
            attemptTicks.push_back(loop.n());
        }
    }
    EXPECT_EQ(attemptTicks, (std::vector<int>{54, 87, 120, 153, 186}));
    EXPECT_EQ(socket.attempts.front(), "frontend.local:4567");

    socket.refuse = false; // the next attempt stays busy connecting
    while (loop.n() < 260) {
        tick();
    }
    EXPECT_EQ(socket.attempts.size(), 6u) << "the attempt at 252 finds the socket busy";
    EXPECT_FALSE(link.posLinkUp());

    socket.accept();
    EXPECT_TRUE(link.posLinkUp());
    while (loop.n() < 400) {
        tick();
    }
    EXPECT_EQ(socket.attempts.size(), 6u);
}

TEST_F(LinkTest, HeartbeatEvery200TicksWhileActiveWhetherAnsweredOrNot) {
    // Only every other heartbeat is answered here, yet one goes out every 200 ticks; each is a
    // signed cmd 7 with empty card_id and message and the four device statuses.
    socket.accept();
    std::vector<int> heartbeatTicks;
    while (loop.n() < 1000) {
        const std::size_t before = socket.written.size();
        tick();
        if (socket.written.size() == before) {
            continue;
        }
        const std::string& wire = socket.written.back();
        EXPECT_EQ(cmdOf(wire), 7);
        EXPECT_TRUE(validlySigned(wire)) << wire;
        heartbeatTicks.push_back(loop.n());
        if (heartbeatTicks.size() % 2 == 1) {
            link.onData(R"({"cmd":7,"result_code":"400"})");
        }
    }
    EXPECT_EQ(heartbeatTicks, (std::vector<int>{200, 400, 600, 800, 1000}));

    const auto beat = Message::parse(socket.written.back());
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->getString("card_id"), "");
    EXPECT_EQ(beat->getString("message"), "");
    EXPECT_EQ(beat->getInt("SaiLCardStauts"), statuses.card);
    EXPECT_EQ(beat->getInt("PrintStauts"), statuses.printer);
    EXPECT_EQ(beat->getInt("SailCoinStauts"), statuses.seller);
    EXPECT_EQ(beat->getInt("SaveCoinStauts"), statuses.saver);

    // With refuse set the drop leaves the socket inactive, and no heartbeat is written over the
    // next 500 ticks.
    socket.refuse = true;
    socket.disconnect();
    const std::size_t sent = socket.written.size();
    while (loop.n() < 1500) {
        tick();
    }
    EXPECT_EQ(socket.written.size(), sent) << "no heartbeat while the socket is not active";
}

TEST_F(LinkTest, BlockingWaitsOfReceiveAndHeartbeat) {
    struct Case {
        const char* what;
        bool active;
        std::function<void(FrontendLink&)> act;
        std::int64_t waitedMs;
    };
    // A read blocks 200 ms however many objects it carries, a heartbeat blocks 100 ms only while
    // the socket is active, and dispatching text directly, as the test button does, does not
    // block.
    const Case cases[] = {
        {"read", true, [](FrontendLink& l) { l.onData(R"({"cmd":2}{"cmd":3})"); }, 200},
        {"heartbeat", true, [](FrontendLink& l) { l.heartbeat(); }, 100},
        {"heartbeat, socket down", false, [](FrontendLink& l) { l.heartbeat(); }, 0},
        {"test button", true, [](FrontendLink& l) { l.dispatch(R"({"cmd":2})"); }, 0},
    };
    for (const Case& c : cases) {
        socket.active = c.active;
        const std::int64_t start = clock.localMs();
        c.act(link);
        EXPECT_EQ(clock.localMs() - start, c.waitedMs) << c.what;
    }
}

// After each of ten re-sends the count rises by one and the link stays up. The eleventh re-send is
// also written; then the count returns to 0, the socket drops and the same tick connects again,
// with the answer still awaited. That makes 13 identical writes: the send, eleven re-sends and one
// over the new connection. Every re-send, unlike the first send, reaches the debug memo even with
// the switch off.
TEST_F(LinkTest, UnansweredReportIsResentElevenTimesThenTheLinkIsRenewed) {
    socket.accept();
    const std::string report = link.send(cardReport(), awaiting());
    EXPECT_TRUE(validlySigned(report));
    for (int k = 1; k <= 10; ++k) {
        scheduleTick33();
        EXPECT_EQ(link.resendCount(), k);
        EXPECT_TRUE(link.posLinkUp());
    }
    scheduleTick33();
    EXPECT_EQ(link.resendCount(), 0);
    EXPECT_EQ(socket.disconnects, 1);
    EXPECT_EQ(socket.attempts.size(), 1u) << "the same tick connects again";
    EXPECT_FALSE(link.posLinkUp());
    EXPECT_EQ(link.awaitingAck(), 2);

    socket.accept();
    scheduleTick33();
    EXPECT_EQ(link.resendCount(), 1) << "re-sending goes on over the new connection";

    ASSERT_EQ(socket.written.size(), 13u);
    for (const std::string& w : socket.written) {
        EXPECT_EQ(w, report);
    }
    const auto debug = memoLines(Memo::Debug);
    ASSERT_EQ(debug.size(), 12u) << "every re-send is shown, with or without the POS switch";
    EXPECT_EQ(debug.back(), logger.debugStamp() + report);
}

// Re-sending needs sinceSend above 10: at 10 nothing is written, at 11 the message goes again and
// the counter restarts at 0.
TEST_F(LinkTest, ResendWaitsForMoreThanTenTicksSinceTheSend) {
    socket.accept();
    link.send(cardReport(), awaiting());
    loop.counters().sinceSend = 10;
    link.resendCheck();
    EXPECT_EQ(socket.written.size(), 1u);
    loop.counters().sinceSend = 11;
    link.resendCheck();
    EXPECT_EQ(socket.written.size(), 2u);
    EXPECT_EQ(loop.counters().sinceSend, 0);
}

// The report goes out at tick 190 and the heartbeat at 200 becomes the remembered text, yet
// awaitingAck stays 2. So the re-send at 219, the next 33-tick step after 186, repeats the
// heartbeat rather than the report.
TEST_F(LinkTest, HeartbeatReplacesTheRememberedMessageAndKeepsItAwaited) {
    while (loop.n() < 190) {
        tick();
    }
    socket.accept();
    link.send(cardReport(), awaiting());
    while (loop.n() < 219) {
        tick();
    }
    ASSERT_EQ(socket.written.size(), 3u) << "report, heartbeat at 200, re-send at 219";
    EXPECT_EQ(cmdOf(socket.written[1]), 7);
    EXPECT_EQ(socket.written[2], socket.written[1]);
    EXPECT_EQ(link.awaitingAck(), 2);
    EXPECT_EQ(link.lastWireText(), socket.written[1]);
}

// Any received bytes, even a partial or non-JSON read, stop the re-sends, but the count returns to
// 0 only when a whole object with a cmd arrives, routed or not. Each case ends with a new
// connection so a partial object is forgotten.
TEST_F(LinkTest, AnyReceivedBytesStopReSendsOnlyACommandResetsTheCount) {
    struct Case {
        const char* bytes;
        bool resetsCount;
    };
    const Case cases[] = {{R"({"cmd":1,"result_code":"400"})", true},
                          {R"({"cmd":1,"res)", false},
                          {"not json at all", false},
                          {R"({"result_code":"400"})", false},
                          {R"({"cmd":99})", true}};
    socket.accept();
    for (const Case& c : cases) {
        link.send(cardReport(), awaiting());
        scheduleTick33();
        scheduleTick33();
        ASSERT_EQ(link.awaitingAck(), 2);
        const int count = link.resendCount();
        ASSERT_GT(count, 0);

        link.onData(c.bytes);
        EXPECT_EQ(link.awaitingAck(), 0) << c.bytes;
        EXPECT_EQ(link.resendCount(), c.resetsCount ? 0 : count) << c.bytes;
        const std::size_t sent = socket.written.size();
        scheduleTick33();
        EXPECT_EQ(socket.written.size(), sent) << c.bytes;
        link.onDisconnected(); // a new connection forgets a partial object
        socket.accept();
    }
}

// Received bytes alone mark the link up, even before the socket reports a connection.
TEST_F(LinkTest, ReceivedBytesBringTheLinkUp) {
    EXPECT_FALSE(link.posLinkUp());
    link.onData("{");
    EXPECT_TRUE(link.posLinkUp());
}

// The partial cmd 3 object dies with the connection, so the cmd 2 object on the next one is framed
// on its own.
TEST_F(LinkTest, ANewConnectionForgetsAPartialObject) {
    socket.accept();
    link.onData(R"({"cmd":3,"card_id":"0)");
    socket.disconnect();
    EXPECT_FALSE(link.posLinkUp());
    socket.accept();
    link.onData(R"({"cmd":2})");
    EXPECT_EQ(received, (std::vector<std::string>{R"({"cmd":2})"}));
}

// Each case: the reads as they arrive, and the objects the handlers must see, in order.
struct FramingCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> objects;
};

const std::string kLeadOf5C = "\x81\x5C"; // 乗: trail byte is a backslash
const std::string kLeadOf7D = "\x81\x7D"; // 亇: trail byte is a closing brace
const std::string kLeadOf7B = "\x81\x7B"; // 亄: trail byte is an opening brace
// Both string values hold GBK pairs whose trail bytes look like a backslash or braces; reading
// those bytes as JSON syntax would cut the object in the wrong place.
const std::string kGbkObject = R"({"cmd":4,"Name":")" + kLeadOf5C + R"(","Sitename":")" +
                               kLeadOf7D + kLeadOf7B + "\xCA\xDB" + R"("})";

// Several objects per read and one object over several reads both work. Bytes outside objects are
// dropped silently, and braces in strings, escaped quotes and nested objects do not end an object.
// A GBK lead byte pairs with the next byte even across reads. A cut-short write shows once a '{'
// appears where no value may begin, and only the cut object is lost. Garbage inside an object
// drops that object while later objects still arrive.
const FramingCase kFramingCases[] = {
    {"two objects in one read",
     {R"({"cmd":2,"result_code":"400"}{"cmd":3,"result_code":"401"})"},
     {R"({"cmd":2,"result_code":"400"})", R"({"cmd":3,"result_code":"401"})"}},
    {"one object over two reads",
     {R"({"cmd":2,"resu)", R"(lt_code":"400"})"},
     {R"({"cmd":2,"result_code":"400"})"}},
    {"bytes between objects dropped",
     {"\r\n"
      R"({"cmd":2})"
      "\r\nxx}]"
      R"({"cmd":3})"},
     {R"({"cmd":2})", R"({"cmd":3})"}},
    {"braces and escaped quotes in strings",
     {R"({"cmd":4,"Name":"a}b{\"c\\"}{"cmd":2})"},
     {R"({"cmd":4,"Name":"a}b{\"c\\"})", R"({"cmd":2})"}},
    {"nested object", {R"({"cmd":4,"x":{"y":"}"}})"}, {R"({"cmd":4,"x":{"y":"}"}})"}},
    {"GBK trail bytes 5C, 7D, 7B in strings", {kGbkObject + kGbkObject}, {kGbkObject, kGbkObject}},
    {"read ends between lead and trail byte",
     {std::string(R"({"cmd":4,"Name":")") + "\x81", "\x5C\"}"},
     {R"({"cmd":4,"Name":")" + kLeadOf5C + "\"}"}},
    {"write cut short after a number, then two commands",
     {R"({"cmd":5)", R"({"cmd":2}{"cmd":3})"},
     {R"({"cmd":2})", R"({"cmd":3})"}},
    {"writes cut short after a comma, a key, a string and a literal",
     {R"({"cmd":5,{"cmd":2}{"cmd"{"cmd":3}{"cmd":4,"Name":"x"{"cmd":2}{"a":tru{"cmd":3})"},
     {R"({"cmd":2})", R"({"cmd":3})", R"({"cmd":2})", R"({"cmd":3})"}},
    {"garbage run inside an object and between objects",
     {std::string(R"({"cmd":2,"x":1 )") + "\x00\xA1zz}]" + R"({"cmd":3})" + "\r\n\xFF~" +
      R"({"cmd":4})"},
     {R"({"cmd":3})", R"({"cmd":4})"}},
    {"every JSON form a value may take",
     {R"({"cmd":4,"n":[-0.5e+3,0,12E-1,1.25],"o":{"t":true,"f":false,"z":null},"s":"\u00e9\n"})"},
     {R"({"cmd":4,"n":[-0.5e+3,0,12E-1,1.25],"o":{"t":true,"f":false,"z":null},"s":"\u00e9\n"})"}},
};

// Handlers see the serialised parse of each object, so expected texts go through the same round
// trip; value() throws if an expected object fails to parse.
std::vector<std::string> asHandlersSeeThem(const std::vector<std::string>& objects) {
    std::vector<std::string> out;
    for (const std::string& o : objects) {
        out.push_back(Message::parse(o).value().serialize());
    }
    return out;
}

TEST_F(LinkTest, FramesEveryObjectAcrossReadsInOrder) {
    for (const FramingCase& c : kFramingCases) {
        received.clear();
        for (const std::string& read : c.reads) {
            link.onData(read);
        }
        EXPECT_EQ(received, asHandlersSeeThem(c.objects)) << c.name;
        EXPECT_EQ(link.pendingBytes(), 0u) << c.name;
    }
    const auto gbkMessage = Message::parse(kGbkObject);
    ASSERT_TRUE(gbkMessage);
    // The parsed value keeps the GBK bytes as they came, so the 5C trail is not read as an escape.
    EXPECT_EQ(gbkMessage->getString("Name"), kLeadOf5C);
    EXPECT_EQ(gbkMessage->getString("Sitename"), kLeadOf7D + kLeadOf7B + "\xCA\xDB");
}

// The streams of all cases are joined and fed as two reads cut at every position from 0 to the
// full length, then one byte per read; the handlers must always see the same objects. Joining is
// sound because each case leaves nothing buffered.
TEST_F(LinkTest, AnySplitOfTheStreamGivesTheSameObjects) {
    std::string stream;
    std::vector<std::string> objects;
    for (const FramingCase& c : kFramingCases) {
        for (const std::string& read : c.reads) {
            stream += read;
        }
        objects.insert(objects.end(), c.objects.begin(), c.objects.end());
    }
    const std::vector<std::string> expected = asHandlersSeeThem(objects);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        received.clear();
        link.onData(stream.substr(0, cut));
        link.onData(stream.substr(cut));
        ASSERT_EQ(received, expected) << "cut at " << cut;
    }
    received.clear();
    for (char byte : stream) {
        link.onData(std::string(1, byte));
    }
    EXPECT_EQ(received, expected) << "one byte per read";
}

// An object is cut short by the next object, or by the end of its connection (its sender went
// away in the middle of a write).
TEST_F(LinkTest, ObjectCutShortIsDroppedWithOneErrorLineOfItsLength) {
    struct Case {
        const char* how;
        std::function<void()> cut;
        std::vector<std::string> handled;
    };
    const Case cases[] = {
        {"next object", [&] { link.onData(R"({"cmd":2})"); }, asHandlersSeeThem({R"({"cmd":2})"})},
        {"connection lost", [&] { link.onDisconnected(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        received.clear();
        memo.lines.clear();
        socket.accept();
        // The unfinished object is 59 bytes long. Nothing is logged while it might still go on,
        // and once it is cut it is reported by length only, so the password digits never reach the
        // error log.
        link.onData(R"({"cmd":7,"sCardPassword":"00112233445566778899AABBCCDDEEFF")");
        EXPECT_TRUE(memoLines(Memo::RunLog).empty()) << "the object may still go on";
        c.cut();
        EXPECT_EQ(received, c.handled);
        const std::string line = "PosRead object cut short, 59 bytes discarded";
        EXPECT_EQ(memoLines(Memo::RunLog),
                  std::vector<std::string>{formatLogStamp(toLocalTime(clock.localMs())) + line});
        const std::string errorLog =
            test::readFile(logger.logDir() + "/" + logger.fileName(kLogError));
        EXPECT_NE(errorLog.find(line), std::string::npos);
        EXPECT_EQ(errorLog.find("0011223344"), std::string::npos) << "never the content";
        EXPECT_EQ(link.pendingBytes(), 0u);
        link.onDisconnected();
    }
}

TEST_F(LinkTest, UnfinishedObjectIsDroppedAfterTwoSecondsWithoutAByte) {
    struct Case {
        const char* how;
        std::int64_t quietMs;
        bool statusLoop; // checked by the status loop's duty rather than on the next read
        bool dropped;
    };
    const Case cases[] = {{"next read", 1999, false, false},
                          {"next read", 2000, false, true},
                          {"status loop", 1999, true, false},
                          {"status loop", 2000, true, true}};
    // A '{' right after the colon may begin the member's value: only time tells it apart.
    const std::string unfinished = R"({"cmd":5,"x":)";
    socket.accept();
    for (const Case& c : cases) {
        const std::string what = std::string(c.how) + " after " + std::to_string(c.quietMs);
        received.clear();
        memo.lines.clear();
        // The 13 unfinished bytes stay buffered, since only a quiet spell of 2000 ms or more tells
        // a cut-short write from a value still coming.
        link.onData(unfinished);
        clock.advance(c.quietMs - 200); // the read itself blocks for 200 ms
        const std::string stamp = formatLogStamp(toLocalTime(clock.localMs()));
        if (c.statusLoop) {
            link.resendCheck();
            EXPECT_EQ(link.pendingBytes(), c.dropped ? 0u : unfinished.size()) << what;
        }
        // At 2000 ms the old bytes are dropped with a run-log line, by resendCheck or by this
        // read, and the cmd 2 object is handled; at 1999 ms the object is read as the value of x,
        // and nothing is handled.
        link.onData(R"({"cmd":2})");
        EXPECT_EQ(received,
                  c.dropped ? asHandlersSeeThem({R"({"cmd":2})"}) : std::vector<std::string>{})
            << what;
        const std::vector<std::string> lines =
            c.dropped ? std::vector<std::string>{stamp + "PosRead object unfinished for 2 s, 13 "
                                                         "bytes discarded"}
                      : std::vector<std::string>{};
        EXPECT_EQ(memoLines(Memo::RunLog), lines) << what;
        link.onDisconnected();
        socket.accept();
    }
}

TEST_F(LinkTest, TextThatIsNoKnownCommandIsIgnoredWithoutReply) {
    socket.accept();
    // None of these reaches a handler or gets a reply: an empty cmd value, no cmd, an array, a
    // trailing comma, an unquoted key, a cmd without a route and a string cmd.
    link.onData(R"({"cmd":}{"result_code":"400"}[1,2]{"cmd":2,}{cmd:2}{"cmd":99}{"cmd":"x2"})");
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(socket.written.empty());

    // Once cmd 15 is routed, its handler's reply is the only text written.
    link.route(15, [this](const Message&) {
        Message reply;
        reply.set("cmd", 15).set("message", "").set("result_code", "400");
        link.send(withStatuses(reply, statuses));
    });
    link.onData(R"({"cmd":15})");
    ASSERT_EQ(socket.written.size(), 1u);
    EXPECT_EQ(cmdOf(socket.written[0]), 15);
}

TEST_F(LinkTest, OverlongTailIsDiscardedWithAnErrorLine) {
    const std::string head = R"({"cmd":4,"Name":")";
    // A tail of exactly kMaxObjectBytes is kept without a line; one more byte overflows and
    // discards all 65537 bytes, logging the same line to the run-log memo and the error log.
    link.onData(head + std::string(kMaxObjectBytes - head.size(), 'a'));
    EXPECT_EQ(link.pendingBytes(), kMaxObjectBytes) << "a full 64 KiB tail is kept";
    EXPECT_TRUE(memoLines(Memo::RunLog).empty());

    link.onData("b");
    EXPECT_EQ(link.pendingBytes(), 0u);
    const std::string line = "PosRead buffer overflow, 65537 bytes discarded";
    ASSERT_EQ(memoLines(Memo::RunLog).size(), 1u);
    EXPECT_EQ(memoLines(Memo::RunLog)[0], formatLogStamp(toLocalTime(clock.localMs())) + line);
    const std::string errorLog = test::readFile(logger.logDir() + "/" + logger.fileName(kLogError));
    EXPECT_NE(errorLog.find(line), std::string::npos);

    // The rest of the overflowed string is skipped as bytes outside an object, and the next object
    // frames normally.
    link.onData(R"(aaa"}{"cmd":2})");
    EXPECT_EQ(received, asHandlersSeeThem({R"({"cmd":2})"}));
}

// {"cmd":2,"x":...} whose value "x" nests `levels` deep below the object, in arrays or objects.
std::string nestedCommand(std::size_t levels, bool arrays) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < levels; ++i) {
        open += arrays ? "[" : R"({"x":)";
        close += arrays ? "]" : "}";
    }
    return R"({"cmd":2,"x":)" + open + "1" + close + "}";
}

// {"cmd":2,"Name":"aa...a"} of exactly `size` bytes.
std::string commandOfSize(std::size_t size) {
    const std::string head = R"({"cmd":2,"Name":")";
    // Requires size of at least the 17-byte head plus the 2 closing bytes.
    return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

TEST_F(LinkTest, DeepValuesAndLargeObjectsAreRefusedBeforeParsing) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        bool handled;
        std::string line; // the error line, empty when none
    };
    // Values kMaxNesting - 1 levels below x are the deepest accepted; one level more is refused
    // for arrays and objects alike. A too-deep object is still scanned to its end before it is
    // dropped, so the 70000-level stream reports nested too deep only at the 65537-byte overflow.
    const std::string deepest = nestedCommand(kMaxNesting - 1, true);
    const std::string tooDeepArrays = nestedCommand(kMaxNesting, true);
    const std::string tooDeepObjects = nestedCommand(kMaxNesting, false);
    const std::string veryDeep = nestedCommand(70000, true); // 140 KB
    const Case cases[] = {
        {"deepest value taken", {deepest}, true, ""},
        {"arrays a level deeper",
         {tooDeepArrays},
         false,
         "object nested too deep, " + std::to_string(tooDeepArrays.size()) + " bytes discarded"},
        {"objects a level deeper",
         {tooDeepObjects},
         false,
         "object nested too deep, " + std::to_string(tooDeepObjects.size()) + " bytes discarded"},
        {"70000 levels in two reads",
         {veryDeep.substr(0, 60000), veryDeep.substr(60000)},
         false,
         "object nested too deep, 65537 bytes discarded"},
        {"64 KiB object in one read", {commandOfSize(kMaxObjectBytes)}, true, ""},
        {"larger object in one read",
         {commandOfSize(kMaxObjectBytes + 1)},
         false,
         "buffer overflow, 65537 bytes discarded"},
    };
    for (const Case& c : cases) {
        received.clear();
        memo.lines.clear();
        for (const std::string& read : c.reads) {
            link.onData(read);
        }
        std::vector<std::string> handled;
        if (c.handled) {
            handled.push_back(c.reads.front());
        }
        EXPECT_EQ(received, asHandlersSeeThem(handled)) << c.what;
        const std::vector<std::string> lines =
            c.line.empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{formatLogStamp(toLocalTime(clock.localMs())) +
                                                      "PosRead " + c.line};
        EXPECT_EQ(memoLines(Memo::RunLog), lines) << c.what;

        // After each case a fresh object must still frame, so no refused bytes linger.
        received.clear();
        link.onData(R"({"cmd":3})");
        EXPECT_EQ(received, asHandlersSeeThem({R"({"cmd":3})"})) << "after " << c.what;
    }
}

// Sending signs the message: the preset sign 12345677 is replaced, a timestamp from the clock is
// added, and a status of -1 is carried through. The cmd 6 reply sent with signMessage off keeps
// that sign and gets no timestamp.
TEST_F(LinkTest, EveryMessageIsSignedExceptTheCmd6Reply) {
    statuses.card = -1;
    socket.accept();
    Message reply15;
    reply15.set("cmd", 15).set("message", "").set("result_code", "400").set("sign", 12345677);
    const std::string wire = link.send(withStatuses(reply15, statuses));
    const auto sent = Message::parse(wire);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(validlySigned(wire)) << wire;
    EXPECT_EQ(sent->getString("timestamp"), std::to_string(timestampOf(clock.localMs())));
    EXPECT_EQ(sent->getInt("SaiLCardStauts"), -1);

    Message reply6;
    reply6.set("cmd", 6).set("message", "").set("result_code", "400").set("sign", 12345677);
    withStatuses(reply6, statuses);
    SendOptions unsigned6;
    unsigned6.signMessage = false;
    const std::string wire6 = link.send(reply6, unsigned6);
    EXPECT_NE(wire6.find(R"("SaveCoinStauts":1,"sign":12345677})"), std::string::npos) << wire6;
    EXPECT_EQ(wire6.find("timestamp"), std::string::npos);
    EXPECT_EQ(socket.written, (std::vector<std::string>{wire, wire6}));
    EXPECT_EQ(link.lastWireText(), wire6);
}

TEST_F(LinkTest, SendOptionsDecideAwaitingCountersAndWhetherTheSocketGetsIt) {
    struct Case {
        bool awaitAnswer, restartSend, restartHeartbeat, unchecked, active;
        int awaitingAck;
        bool sinceSendReset, sinceHeartbeatReset, written;
    };
    // awaitAnswer sets awaitingAck to 2, and each restart option zeroes only its own counter. Text
    // reaches the socket only while it is active unless unchecked is set, as the fourth case
    // shows. The remembered text is updated in every case.
    const Case cases[] = {
        {true, true, false, false, true, 2, true, false, true},
        {false, false, true, false, true, 0, false, true, true},
        {true, false, false, false, false, 2, false, false, false},
        {false, false, false, true, false, 0, false, false, true},
    };
    for (const Case& c : cases) {
        socket.active = c.active;
        socket.written.clear();
        loop.counters().sinceSend = loop.counters().sinceHeartbeat = 50;
        SendOptions o;
        o.awaitAnswer = c.awaitAnswer;
        o.restartSinceSend = c.restartSend;
        o.restartSinceHeartbeat = c.restartHeartbeat;
        o.unchecked = c.unchecked;
        const std::string wire = link.send(cardReport(), o);
        EXPECT_EQ(link.awaitingAck(), c.awaitingAck);
        EXPECT_EQ(loop.counters().sinceSend == 0, c.sinceSendReset);
        EXPECT_EQ(loop.counters().sinceHeartbeat == 0, c.sinceHeartbeatReset);
        EXPECT_EQ(socket.written,
                  c.written ? std::vector<std::string>{wire} : std::vector<std::string>{});
        EXPECT_EQ(link.lastWireText(), wire);
    }
}

// With the switch on, a send is logged after the debug stamp and each read is logged whole after
// PoseRece=. Of the two objects in this read only the cmd 2 one gets its own line, and the read
// line keeps the trailing space.
TEST_F(LinkTest, PosSwitchShowsTrafficInTheDebugView) {
    socket.accept();
    link.send(cardReport());
    link.onData(R"({"cmd":7})");
    EXPECT_TRUE(memoLines(Memo::Debug).empty()) << "nothing without the switch";

    logger.debugSwitch(kDebugSwitch) = true;
    const std::string wire = link.send(cardReport());
    const std::string stampAtSend = logger.debugStamp();
    link.onData(R"({"cmd":7}{"cmd":2} )");
    const std::vector<std::string> expected = {
        stampAtSend + wire, R"(PoseRece={"cmd":7}{"cmd":2} )", R"(PoseRece={"cmd":2})"};
    EXPECT_EQ(memoLines(Memo::Debug), expected);
}

// Runs every logging path at once: sends, a heartbeat, twelve 33-tick re-send steps with a renewed
// link, a read of two objects and an overflowing string. The key must appear in none of them.
TEST_F(LinkTest, SigningKeyNeverReachesAMemoOrALogFile) {
    logger.debugSwitch(kDebugSwitch) = true;
    socket.accept();
    link.send(cardReport(), awaiting());
    link.heartbeat();
    link.send(cardReport(), awaiting());
    for (int i = 0; i < 12; ++i) {
        scheduleTick33();
    }
    link.onData(R"({"cmd":2}{"cmd":7,"sCardPassword":"00112233445566778899AABBCCDDEEFF"})");
    link.onData("{\"x\":\"" + std::string(kMaxObjectBytes, 'k'));
    ASSERT_FALSE(memoLines(Memo::Debug).empty());
    for (const auto& [which, lines] : memo.lines) {
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        }
    }
    for (const std::string& w : socket.written) {
        EXPECT_EQ(w.find(kKey), std::string::npos) << w;
    }
    const std::string errorLog = test::readFile(logger.logDir() + "/" + logger.fileName(kLogError));
    EXPECT_FALSE(errorLog.empty());
    EXPECT_EQ(errorLog.find(kKey), std::string::npos);
}

// check looks only at the front of the buffer and says how many bytes to consume and what they
// were.
TEST(ObjectFramer, AnswersNeedMoreGarbageOrObjectSize) {
    struct Case {
        std::string buffer;
        Frame::Kind kind;
        std::size_t size;
        Drop why = Drop::CutShort;
    };
    // NeedMore always has size 0. Garbage counts the bytes ahead of the first '{', and Object
    // counts the whole object. Dropped counts the bytes before the one that broke the object, such
    // as 7 for {"a":1, ahead of 0xA1, or a completed too-deep object's whole length. A lead byte
    // before a closing quote still lets the quote end the string. Past the depth limit the object
    // is scanned on and dropped as TooDeep, even when its closing bracket does not match.
    const Case cases[] = {
        {"", Frame::Kind::NeedMore, 0},
        {"ab{\"cmd\":1}", Frame::Kind::Garbage, 2},
        {"\r\n", Frame::Kind::Garbage, 2},
        {"{\"cmd\":1}{", Frame::Kind::Object, 9},
        {"{\"a\":\"\\\"}\"}", Frame::Kind::Object, 11},
        {"{\"a\":\"" + kLeadOf5C + "\"}x", Frame::Kind::Object, 10},
        {"{\"a\":\"\x81", Frame::Kind::NeedMore, 0},
        {"{\"a\":\"\x81\"}", Frame::Kind::Object, 9},
        {"{\"a\":1,\xA1}", Frame::Kind::Dropped, 7},
        {"{\"a\":{}", Frame::Kind::NeedMore, 0},
        {"{\"a\":{", Frame::Kind::NeedMore, 0},
        {"{\"cmd\":5{\"cmd\":2}", Frame::Kind::Dropped, 8},
        {"{\"cmd\":5 {", Frame::Kind::Dropped, 9},
        {"{\"cmd\"}", Frame::Kind::Dropped, 6},
        {"{,}", Frame::Kind::Dropped, 1},
        {"{\"a\":[}", Frame::Kind::Dropped, 6},
        {"{\"a\":1]", Frame::Kind::Dropped, 6},
        {"{\"a\":-}", Frame::Kind::Dropped, 6},
        {"{\"a\":01}", Frame::Kind::Dropped, 6},
        {"{\"a\":1.}", Frame::Kind::Dropped, 7},
        {"{\"a\":1e}", Frame::Kind::Dropped, 7},
        {"{\"a\":nul}", Frame::Kind::Dropped, 8},
        {"{\"a\":\"\\x\"}", Frame::Kind::Dropped, 7},
        {"{\"a\":\"\\u12G4\"}", Frame::Kind::Dropped, 10},
        {"{\"a\":\"\n\"}", Frame::Kind::Dropped, 6},
        {"{ \"a\" :\t[ 1 , -2.5E+3 ]\r\n}", Frame::Kind::Object, 26},
        {"{\"a\":[[[[[[[0]]]]]]]}", Frame::Kind::Object, 21},
        {"{\"a\":[[[[[[[[0]]]]]]]]}", Frame::Kind::Dropped, 23, Drop::TooDeep},
        {"{\"a\":[[[[[[[[0]]]]]]]]", Frame::Kind::NeedMore, 0},
        {"{\"a\":[[[[[[[[0]}", Frame::Kind::Dropped, 15, Drop::TooDeep},
    };
    for (const Case& c : cases) {
        ObjectFramer framer;
        const Frame f = framer.check(c.buffer);
        EXPECT_EQ(f.kind, c.kind) << c.buffer;
        EXPECT_EQ(f.size, c.size) << c.buffer;
        if (f.kind == Frame::Kind::Dropped) {
            EXPECT_EQ(f.why, c.why) << c.buffer;
        }
    }
}

} // namespace
} // namespace devctl::frontend
