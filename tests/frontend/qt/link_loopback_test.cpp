// The front-end link on a real QTcpSocket against a QTcpServer on loopback.
#include "core/clock.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "frontend/link.h"
#include "frontend/qt/frontend_socket.h"
#include "frontend/receive_buffer.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::frontend {
namespace {

// Put into settings.signKey by the fixture; the first test recomputes the expected sign from it,
// so both uses must see the same value.
const std::string kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Bound for every QTest::qWaitFor here; qWaitFor keeps the Qt event loop running while it waits,
// which is how socket signals reach the link and the Peer at all.
constexpr int kTimeoutMs = 5000;

// The front-end's end of the connection: frames what devctl sends.
struct Peer {
    // Each readyRead appends whatever has arrived to the ReceiveBuffer and drains every complete
    // object from it, so objects holds whole objects in arrival order however TCP splits the
    // bytes. The socket is the slot's context, so the slot ends with the socket.
    explicit Peer(QTcpSocket* s) : socket(s) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] {
            const QByteArray bytes = socket->readAll();
            buffer.append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
            while (auto object = buffer.nextObject()) {
                objects.push_back(*object);
            }
        });
    }
    void send(const std::string& bytes) {
        // flush hands the bytes to the socket's device at once instead of at a later event-loop
        // turn.
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket->flush();
    }
    QTcpSocket* socket;
    ReceiveBuffer buffer;
    // Framed objects kept as raw text, so they can be compared byte for byte with what link.send
    // returned.
    std::vector<std::string> objects;
};

class LoopbackTest : public ::testing::Test {
  protected:
    LoopbackTest() {
        // Log lines go to the memo, where logged() and sendAsOneRead look for them.
        logger.setMemoSink(&memo);
        settings.signKey = kKey;
        socket.attach(link);
        // Only commands 2, 3 and 13 land in received, so objects with other commands (5, 4, and 15
        // until a test routes it) never show up there; the counts in the tests depend on this.
        for (int cmd : {2, 3, 13}) {
            link.route(cmd, [this](const Message& m) { received.push_back(m); });
        }
    }

    void listen() {
        // Port 0 lets the system pick a free port, and the chosen one goes into settings so
        // link.connect dials it; every test calls this before connecting.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        settings.port = server.serverPort();
    }

    // Connects the link as the status loop does and returns the accepted connection.
    std::unique_ptr<Peer> connectLink() {
        link.connect();
        // Both must hold before the Peer is built: the server has accepted and the link reports
        // itself up. On timeout nullptr comes back, which every caller checks with ASSERT_NE.
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections() && link.posLinkUp(); },
                             kTimeoutMs)) {
            return nullptr;
        }
        return std::make_unique<Peer>(server.nextPendingConnection());
    }

    // Sends `bytes` and waits until the link has read them (a read starts with its debug line).
    bool sendAsOneRead(Peer& peer, const std::string& bytes) {
        // Clearing first means the front debug line checked below can only come from this send; it
        // matches only when the first read after the send is exactly bytes, so a true result
        // proves one read, neither split nor merged.
        memo.lines[Memo::Debug].clear();
        peer.send(bytes);
        return QTest::qWaitFor(
            [&] {
                const auto& debug = memo.lines[Memo::Debug];
                // The debug view shows the read with its control bytes escaped.
                return !debug.empty() && debug.front() == "PoseRece=" + escapeControls(bytes);
            },
            kTimeoutMs);
    }

    bool logged(const std::string& text) {
        // Substring match over the run log, so a test can look for a prefix such as
        // "AppEventException ".
        for (const std::string& line : memo.lines[Memo::RunLog]) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Members are built in declaration order: dir and clock before logger, settings and socket
    // before link. link takes references to them all, so reordering would hand it members not yet
    // constructed.
    test::TempDir dir;
    // A virtual clock, so time moves only through clock.advance, as the unfinished-object test
    // needs.
    VirtualClock clock{fromLocalTime(LocalTime{2024, 11, 2, 9, 30, 0, 0})};
    Logger logger{dir.path(), clock};
    test::RecordingMemo memo;
    LoopCounters counters;
    DeviceStatuses statuses{0, 0, 0, 0};
    Settings settings;
    QTcpServer server;
    QtFrontendSocket socket{logger};
    FrontendLink link{clock, logger, counters, statuses, settings, socket};
    // Every message routed for commands 2, 3 and 13, in arrival order.
    std::vector<Message> received;
};

TEST_F(LoopbackTest, ExchangesSignedMessagesAndFramesCommandsOverTcp) {
    listen();
    settings.ip = "localhost";
    // connect is asynchronous: right after it the socket is already active, and a second connectTo
    // is refused while the first attempt runs.
    link.connect();
    EXPECT_TRUE(socket.isActive());
    EXPECT_FALSE(socket.connectTo("localhost", settings.port)) << "busy with the first attempt";
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.hasPendingConnections(); }, kTimeoutMs));
    Peer peer(server.nextPendingConnection());
    ASSERT_TRUE(QTest::qWaitFor([this] { return link.posLinkUp(); }, kTimeoutMs));

    Message report;
    report.set("cmd", 2).set("card_id", "04A1B2C3D4E5F6").set("result_code", "400");
    SendOptions awaiting;
    awaiting.awaitAnswer = true;
    // send returns the exact bytes it wrote; the peer must frame one object equal to them.
    const std::string wire = link.send(report, awaiting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !peer.objects.empty(); }, kTimeoutMs));
    EXPECT_EQ(peer.objects, std::vector<std::string>{wire});
    const auto arrived = Message::parse(peer.objects[0]);
    ASSERT_TRUE(arrived);
    // The sign field must be the MD5 hex of the signing text followed by "&key=" and kKey,
    // recomputed here from the parsed message.
    EXPECT_EQ(arrived->getString("sign"), md5Hex(signingText(*arrived) + "&key=" + kKey));

    const std::string gbkName = "\x81\x5C\x81\x7D"; // trail bytes '\' and '}'
    // Two objects in one write; the second carries the GBK name, which must come through unchanged
    // in its message field.
    peer.send(R"({"cmd":2,"result_code":"400"}{"cmd":3,"message":")" + gbkName + R"("})");
    peer.send(R"({"cmd":13,"res)");
    // Half an object: a nonzero pendingBytes shows the link holds it rather than dropping it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.pendingBytes() > 0; }, kTimeoutMs));
    // By now the incoming cmd 2 has cleared the answer awaited since the send above.
    EXPECT_EQ(link.awaitingAck(), 0);
    // Completes the cmd 13 object, making three routed messages.
    peer.send(R"(ult_code":"400"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, kTimeoutMs));
    EXPECT_EQ(received[0].getInt("cmd"), 2);
    EXPECT_EQ(received[1].getString("message"), gbkName);
    EXPECT_EQ(received[2].getInt("cmd"), 13);
    EXPECT_EQ(received[2].getString("result_code"), "400");

    // A close from the peer's side must take the link down and free the socket without an
    // AppEventException line.
    peer.socket->disconnectFromHost();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !link.posLinkUp() && !socket.isActive(); }, kTimeoutMs));
    EXPECT_FALSE(logged("AppEventException")) << "a closed connection is no error";
}

TEST_F(LoopbackTest, RefusedConnectionGoesToTheErrorLogAndTheNextAttemptRuns) {
    listen();
    settings.ip = "127.0.0.1";
    // Listening and then closing leaves a known port on which connections are refused.
    server.close(); // nobody listens on the port any more
    link.connect();
    // The refusal is logged with this prefix in the run log and, as read below, in the error log
    // file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("AppEventException "); }, kTimeoutMs));
    EXPECT_FALSE(link.posLinkUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !socket.isActive(); }, kTimeoutMs));
    const std::string errorLog = test::readFile(logger.logDir() + "/" + logger.fileName(kLogError));
    EXPECT_NE(errorLog.find("AppEventException "), std::string::npos);

    // The same port again: connectLink must now succeed, so the refused attempt left the socket
    // free for the next one.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(settings.port)));
    const auto peer = connectLink();
    ASSERT_NE(peer, nullptr);
}

TEST_F(LoopbackTest, SilentPeerGetsElevenResendsThenANewConnection) {
    listen();
    settings.ip = "127.0.0.1";
    const auto first = connectLink();
    ASSERT_NE(first, nullptr);
    bool firstClosed = false;
    QObject::connect(first->socket, &QTcpSocket::disconnected, [&] { firstClosed = true; });

    Message report;
    report.set("cmd", 3).set("card_id", "04A1B2C3D4E5F6").set("result_code", "400");
    SendOptions awaiting;
    awaiting.awaitAnswer = true;
    // The original send, so first->objects starts with one copy.
    const std::string wire = link.send(report, awaiting);
    // With sinceSend set to 33 before each check, resendCheck sends the awaited message again;
    // after the k-th check the peer holds k + 1 copies.
    for (std::size_t k = 1; k <= 10; ++k) {
        counters.sinceSend = 33;
        link.resendCheck();
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->objects.size() == k + 1; }, kTimeoutMs));
    }
    counters.sinceSend = 33;
    // This check also sends a copy, 12 in all with the original, and then drops the link, as
    // posLinkUp and firstClosed show.
    link.resendCheck(); // the eleventh
    EXPECT_FALSE(link.posLinkUp());
    const auto second = connectLink();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstClosed; }, kTimeoutMs));
    EXPECT_EQ(first->objects, std::vector<std::string>(12, wire));

    // The unanswered message survives the reconnect: the next due check sends it on the second
    // connection.
    counters.sinceSend = 33;
    link.resendCheck();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->objects.empty(); }, kTimeoutMs));
    EXPECT_EQ(second->objects, std::vector<std::string>{wire});
}

TEST_F(LoopbackTest, WritesCutShortAndGarbageNeverStallTheLinkWhereverTheReadsSplit) {
    listen();
    settings.ip = "127.0.0.1";
    const auto peer = connectLink();
    ASSERT_NE(peer, nullptr);
    // sendAsOneRead waits on debug lines, so the switch is set first.
    logger.debugSwitch(kDebugSwitch) = true;
    // A write cut short after a number and after a string, a garbage run, and two objects in
    // one write, one of them with GBK trail bytes '\' and '}'.
    const std::string gbkName = "\x81\x5C\x81\x7D";
    // The explicit length 10 keeps the embedded NUL and the bytes after it, which the C-string
    // constructor would stop short of.
    const std::string stream = std::string(R"({"cmd":5)") + R"({"cmd":2})" +
                               R"({"cmd":4,"Name":"x")" + std::string("\r\n\xA1\0junk}]", 10) +
                               R"({"cmd":3,"message":")" + gbkName + R"("}{"cmd":13})";
    // Every split point from 1 to size - 1, each half confirmed as one read, so framing is checked
    // at each byte boundary, including inside the GBK name and the garbage.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        received.clear();
        ASSERT_TRUE(sendAsOneRead(*peer, stream.substr(0, cut))) << cut;
        ASSERT_TRUE(sendAsOneRead(*peer, stream.substr(cut))) << cut;
        ASSERT_EQ(received.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(received[0].getInt("cmd"), 2);
        EXPECT_EQ(received[1].getString("message"), gbkName);
        EXPECT_EQ(received[2].getInt("cmd"), 13);
        // Nothing may stay buffered, or the next cut would start with stale bytes while received
        // was just cleared.
        ASSERT_EQ(link.pendingBytes(), 0u) << "cut at " << cut;
    }
    // 8 bytes is exactly the fragment {"cmd":5 that the next object cuts short.
    EXPECT_TRUE(logged("PosRead object cut short, 8 bytes discarded"));
    EXPECT_TRUE(logged("PosRead object cut short, 21 bytes discarded"));
}

TEST_F(LoopbackTest, UnfinishedObjectIsDroppedAfterTwoQuietSeconds) {
    listen();
    settings.ip = "127.0.0.1";
    const auto peer = connectLink();
    ASSERT_NE(peer, nullptr);
    logger.debugSwitch(kDebugSwitch) = true;
    // The fragment is 13 bytes, the count the log line below names.
    ASSERT_TRUE(sendAsOneRead(*peer, R"({"cmd":5,"x":)"));
    // Advancing the virtual clock by kUnfinishedMs and running resendCheck drops the fragment; no
    // real time passes.
    clock.advance(FrontendLink::kUnfinishedMs);
    link.resendCheck();
    EXPECT_EQ(link.pendingBytes(), 0u);
    EXPECT_TRUE(logged("PosRead object unfinished for 2 s, 13 bytes discarded"));
    // After the drop, a whole object is routed normally again.
    ASSERT_TRUE(sendAsOneRead(*peer, R"({"cmd":2})"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].getInt("cmd"), 2);
}

TEST_F(LoopbackTest, DeepOrOversizedObjectIsRefusedAndTheNextCommandIsAnswered) {
    listen();
    settings.ip = "127.0.0.1";
    const auto peer = connectLink();
    ASSERT_NE(peer, nullptr);
    // Command 15 is routed only in this test; each one gets a cmd 15 reply carrying the statuses.
    link.route(15, [this](const Message&) {
        Message reply;
        reply.set("cmd", 15).set("message", "").set("result_code", "400");
        link.send(withStatuses(reply, statuses));
    });
    const std::string deep =
        R"({"cmd":15,"a":)" + std::string(70000, '[') + std::string(70000, ']') + "}";
    const std::string large = R"({"cmd":15,"Name":")" + std::string(100000, 'a') + R"("})";
    struct Case {
        const char* what;
        std::vector<std::string> writes;
        std::string line;
    };
    const Case cases[] = {
        {"nested 70000 deep, in two writes",
         {deep.substr(0, deep.size() / 2), deep.substr(deep.size() / 2)},
         "PosRead object nested too deep, 65537 bytes discarded"},
        {"larger than 64 KiB, in one write",
         {large},
         "PosRead buffer overflow, 65537 bytes discarded"},
    };
    for (const Case& c : cases) {
        peer->objects.clear();
        // The refused object goes out first, then a plain cmd 15 that must still be answered.
        for (const std::string& w : c.writes) {
            peer->send(w);
        }
        peer->send(R"({"cmd":15})");
        // The first object the peer frames is the reply, since objects was cleared for this case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !peer->objects.empty(); }, kTimeoutMs)) << c.what;
        const auto reply = Message::parse(peer->objects.front());
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->getInt("cmd"), 15) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
    }
    // objects is cleared per case, so this checks the last one: a single reply and nothing for the
    // refused object.
    EXPECT_EQ(peer->objects.size(), 1u) << "the refused object itself is not answered";
    // Refusing an object leaves the connection open.
    EXPECT_TRUE(socket.isActive());
}

} // namespace
} // namespace devctl::frontend
