/*
 * Covers the relay that carries blocks from machines on a listening port to three client links
 * toward a forwarding server and sends the server's answers back, and covers the two device
 * servers. FakeServer and FakeLink implement the port interfaces in memory: they record ports,
 * connect calls and every written block, and the tests set their state by hand to act out
 * connecting, closing and refused binds. RelayTest attaches a Relay to them, using a virtual clock
 * and a logger whose memo sink collects the debug and run-log lines. A slot learns a machine from
 * the device number in its frame, remembers that machine's connection position for answers, and
 * stays active for a countdown.
 */
#include "core/clock.h"
#include "core/codec.h"
#include "core/logger.h"
#include "devices/v2/frame.h"
#include "messaging/forwarder/device_servers.h"
#include "messaging/forwarder/relay.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace devctl::forwarder {
namespace {

// handleAt gives 100 + position, so handle 102 means position 2. With connections at 4, positions
// 0 to 3 count as present. listen records the port even when it refuses.
struct FakeServer : ServerPort {
    void close() override { listening = false; }
    bool listen(int p, std::string& error) override {
        port = p;
        if (refuse) {
            error = "The bound address is already in use";
            return false;
        }
        listening = true;
        return true;
    }
    int connectionCount() const override { return connections; }
    std::uint32_t handleAt(int position) const override {
        return 100 + static_cast<std::uint32_t>(position);
    }
    void writeTo(int position, std::string_view bytes) override {
        written[position].emplace_back(bytes);
    }
    bool listening = false;
    bool refuse = false;
    int port = 0;
    int connections = 4;
    std::map<int, std::vector<std::string>> written;
};

// connectTo only moves the link to Connecting and counts the call; tests move it to Connected or
// Closed themselves.
struct FakeLink : ClientPort {
    State state() const override { return current; }
    void connectTo(const std::string& h, int p) override {
        host = h;
        port = p;
        current = State::Connecting;
        ++connects;
    }
    void close() override { current = State::Closed; }
    void write(std::string_view bytes) override { written.emplace_back(bytes); }
    State current = State::Closed;
    std::string host;
    int port = 0;
    int connects = 0;
    std::vector<std::string> written;
};

// The first address of the frame is fixed at 1 and the device number is the second address.
std::string frameOf(std::uint32_t device) {
    return v2::makeFrame({0x00000001, device});
}

class RelayTest : public ::testing::Test {
  protected:
    // start has already called connectTo once on each link, and that leaves them Connecting, so
    // the constructor then marks them Connected. It clears the memo so each test sees only its own
    // lines.
    RelayTest() : clock(fromLocalTime({2026, 3, 4, 5, 6, 7, 8})), log(dir.path(), clock) {
        log.setMemoSink(&memo);
        log.start();
        relay.attach(server, {&links[0], &links[1], &links[2]});
        relay.start({23461, "127.0.0.1", 23462});
        for (FakeLink& l : links) {
            l.current = ClientPort::State::Connected;
        }
        memo.lines.clear();
    }
    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    std::vector<std::string>& runLog() { return memo.lines[Memo::RunLog]; }

    devctl::test::TempDir dir;
    VirtualClock clock;
    Logger log;
    devctl::test::RecordingMemo memo;
    FakeServer server;
    std::array<FakeLink, kSlots> links;
    // relay is declared after log and clock, so both exist when it is constructed.
    Relay relay{log, clock};
};

// A block yields a number only if it starts with a frame's leading bytes and has at least 12
// bytes. With 11 bytes, or with its first two bytes replaced, it yields nothing.
TEST(DeviceNumber, IsTheSecondAddressOfABlockThatStartsWithAFrame) {
    const struct {
        std::string block;
        std::optional<std::string> number;
    } cases[] = {
        {frameOf(0xA1B2C3D4), "A1B2C3D4"},
        {frameOf(0xA1B2C3D4).substr(0, 12), "A1B2C3D4"},
        {frameOf(0xA1B2C3D4).substr(0, 11), std::nullopt},
        {"\xEC\x01" + frameOf(5).substr(2), std::nullopt},
        {"hello, forwarding server", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // On a failure the block is printed as hex.
        EXPECT_EQ(deviceNumber(c.block), c.number) << toHex(c.block);
    }
}

TEST_F(RelayTest, StartListensAndConnectsTheThreeLinks) {
    EXPECT_TRUE(server.listening);
    EXPECT_EQ(server.port, 23461);
    for (const FakeLink& l : links) {
        EXPECT_EQ(l.host, "127.0.0.1");
        EXPECT_EQ(l.port, 23462);
        EXPECT_EQ(l.connects, 1);
    }
}

// There are three slots. The fourth machine, 0x13, finds every slot taken by another number, so
// its block goes out on link A and no slot is changed. Every slot that was taken starts its
// countdown at kActiveSteps.
TEST_F(RelayTest, FourMachinesTakeASlotEachAndTheFourthGoesThroughA) {
    for (int m = 0; m < 4; ++m) {
        relay.fromMachine(m, frameOf(0x10 + static_cast<std::uint32_t>(m)));
    }
    const char* numbers[] = {"00000010", "00000011", "00000012"};
    for (int i = 0; i < kSlots; ++i) {
        const TicketSlot& s = relay.slots()[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.sn, numbers[i]);
        EXPECT_EQ(s.position, i);
        EXPECT_EQ(s.countdown, kActiveSteps);
    }
    EXPECT_EQ(links[0].written, (std::vector<std::string>{frameOf(0x10), frameOf(0x13)}));
    EXPECT_EQ(links[1].written, std::vector<std::string>{frameOf(0x11)});
    EXPECT_EQ(links[2].written, std::vector<std::string>{frameOf(0x12)});
    EXPECT_EQ(debug().back(), "  --Hex, DevSN=00000013  " + toHex(frameOf(0x13)));
}

// "PING" has no frame, so it carries no number. It goes out on link A with an empty DevSN in the
// debug line, and slot A keeps the position 2 it learned from machine 2.
TEST_F(RelayTest, ABlockWithoutSyncBytesGoesThroughAAndChangesNoSlot) {
    relay.fromMachine(2, frameOf(0x22));
    relay.fromMachine(3, "PING");
    EXPECT_EQ(links[0].written, (std::vector<std::string>{frameOf(0x22), "PING"}));
    EXPECT_EQ(relay.slots()[0].position, 2);
    EXPECT_EQ(relay.slots()[1].sn, "");
    EXPECT_EQ(debug().back(), "  --Hex, DevSN=  50494E47");
}

TEST_F(RelayTest, AMachineMovingToAnotherConnectionTakesItsSlotAlong) {
    relay.fromMachine(0, frameOf(0x10));
    relay.fromMachine(1, frameOf(0x11));
    // A known number arriving from a new position moves its slot's position, here slot B to
    // position 0. The block still goes out on slot B's link.
    relay.fromMachine(0, frameOf(0x11)); // B's machine, now at position 0
    EXPECT_EQ(relay.slots()[1].position, 0);
    EXPECT_EQ(links[1].written.size(), 2U);
}

TEST_F(RelayTest, AnswersGoToTheConnectionOfTheSlotsLastFrame) {
    relay.fromMachine(0, frameOf(0x10));
    relay.fromMachine(3, frameOf(0x11));
    // fromServer takes a slot index. Slot B's answer goes to position 3, where B's last frame came
    // from.
    relay.fromServer(1, "answer B");
    relay.fromServer(0, "answer A");
    EXPECT_EQ(server.written[3], std::vector<std::string>{"answer B"});
    EXPECT_EQ(server.written[0], std::vector<std::string>{"answer A"});
    EXPECT_EQ(debug()[debug().size() - 2], "  --Hex  " + toHex("answer B"));
}

TEST_F(RelayTest, AnswersForASlotWithoutMachineAreDropped) {
    relay.fromMachine(3, frameOf(0x10));
    relay.fromServer(2, "nobody's");
    // Slot C never had a machine. Slot A's position 3 is no longer below the connection count of
    // 3, so both answers are dropped and both log the same line.
    server.connections = 3; // A's machine at position 3 is gone
    relay.fromServer(0, "gone");
    EXPECT_TRUE(server.written.empty());
    EXPECT_EQ(debug().back(), gbk("--没有设备连接！"));
    EXPECT_EQ(debug()[debug().size() - 3], gbk("--没有设备连接！"));
}

TEST_F(RelayTest, ALinkStillConnectingHoldsTheBlocksUntilItConnects) {
    links[1].current = ClientPort::State::Connecting;
    relay.fromMachine(0, frameOf(0x10));
    relay.fromMachine(1, frameOf(0x11));
    // While link B is Connecting, its blocks are held in the order they arrived. linkConnected
    // writes them out in that order and empties the hold.
    relay.fromMachine(1, v2::makeFrame({2, 0x11}));
    EXPECT_TRUE(links[1].written.empty());
    EXPECT_EQ(relay.held(1), 2U);
    links[1].current = ClientPort::State::Connected;
    relay.linkConnected(1, "127.0.0.1", 23462);
    EXPECT_EQ(links[1].written,
              (std::vector<std::string>{frameOf(0x11), v2::makeFrame({2, 0x11})}));
    EXPECT_EQ(relay.held(1), 0U);
    EXPECT_EQ(debug().back(), "Connect to 127.0.0.1 23462 03-04 05:06:07");
}

TEST_F(RelayTest, AClosedLinkIsReconnectedByTheNextBlock) {
    links[0].current = ClientPort::State::Closed;
    // A Closed link is dialed again by the next block, which raises connects to 2. The block is
    // held and written once the link connects.
    relay.fromMachine(0, "first");
    EXPECT_EQ(links[0].connects, 2);
    EXPECT_EQ(links[0].current, ClientPort::State::Connecting);
    EXPECT_EQ(runLog(),
              std::vector<std::string>{"03-04 05:06:07  " + gbk("  转发的服务器没连接!")});
    links[0].current = ClientPort::State::Connected;
    relay.linkConnected(0, "127.0.0.1", 23462);
    EXPECT_EQ(links[0].written, std::vector<std::string>{"first"});
}

TEST_F(RelayTest, HeldBlocksOfALinkThatFailsAreDroppedWithAnErrorLine) {
    links[2].current = ClientPort::State::Connecting;
    relay.fromMachine(0, frameOf(0x10));
    relay.fromMachine(1, frameOf(0x11));
    relay.fromMachine(2, frameOf(0x12));
    // Only link C was Connecting, so only its one block was held. linkError drops that block, and
    // the run log gives the count and the error code.
    relay.linkError(2, "127.0.0.1", 5);
    EXPECT_EQ(relay.held(2), 0U);
    EXPECT_EQ(debug().back(), "error 127.0.0.1 5 03-04 05:06:07");
    EXPECT_EQ(runLog(), std::vector<std::string>{"03-04 05:06:07  Forward 1 block(s) of Ticketer "
                                                 "C not sent, no connection (error 5)"});
}

TEST_F(RelayTest, ASlotStaysActiveFor180StepsAfterItsLastFrame) {
    relay.fromMachine(0, frameOf(0x10));
    // After 179 steps the slot is still active; the 180th step ends it.
    for (int i = 0; i < 179; ++i) {
        relay.countdownStep();
    }
    EXPECT_TRUE(relay.active(0));
    relay.countdownStep();
    EXPECT_FALSE(relay.active(0));
    EXPECT_EQ(relay.slots()[0].sn, "00000010") << "the number stays with the slot";
}

TEST_F(RelayTest, ARestartKeepsTheSlots) {
    relay.fromMachine(2, frameOf(0x10));
    // Calling start again redials each link (connects becomes 2) but keeps what the slots learned.
    relay.start({23461, "127.0.0.1", 23462});
    EXPECT_EQ(relay.slots()[0].sn, "00000010");
    EXPECT_EQ(relay.slots()[0].position, 2);
    EXPECT_EQ(links[0].connects, 2);
}

TEST_F(RelayTest, AForwardingServerAtItsOwnPortIsNeverConnected) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        relay.start({23460, host, 23460});
        relay.fromMachine(0, frameOf(0x10));
        for (const FakeLink& l : links) {
            EXPECT_EQ(l.connects, 1) << host;
            EXPECT_TRUE(l.written.empty());
        }
    }
    EXPECT_EQ(runLog(), (std::vector<std::string>{
                            "03-04 05:06:07  Forward the forwarding server 127.0.0.1:23460 is "
                            "this forwarder itself: nothing is relayed",
                            "03-04 05:06:07  Forward a block of Ticketer A not sent: no "
                            "forwarding server",
                            "03-04 05:06:07  Forward the forwarding server localhost:23460 is "
                            "this forwarder itself: nothing is relayed",
                            "03-04 05:06:07  Forward a block of Ticketer A not sent: no "
                            "forwarding server"}));
    // With a different forward port, start dials again.
    relay.start({23460, "127.0.0.1", 23461});
    EXPECT_EQ(links[0].connects, 2);
}

TEST_F(RelayTest, ServerEventsAreLoggedWithTheirTime) {
    // An accepted machine logs both an Accept line and a Connect line.
    relay.machineAccepted("127.0.0.1", 40000);
    relay.machineDisconnected("127.0.0.1", 40000);
    relay.machineError("127.0.0.1", 1);
    EXPECT_EQ(debug(), (std::vector<std::string>{"Accept 127.0.0.1 40000 03-04 05:06:07",
                                                 "Connect to 127.0.0.1 40000 03-04 05:06:07",
                                                 "Disconnect from 127.0.0.1 40000 03-04 05:06:07",
                                                 "error 127.0.0.1 1 03-04 05:06:07"}));
}

TEST_F(RelayTest, SlotsAreTriedInOrderAndTheFirstFreeOrMatchingOneTakesTheMachine) {
    // Slots B and C start out with preset numbers.
    relay.setNumber(1, "00000011");
    relay.setNumber(2, "00000012");
    // Slots are tried in order from A. A is free, so it takes 0x12. The countdown of slot C, which
    // holds the same number, starts as well, but its position stays -1.
    relay.fromMachine(0, frameOf(0x12)); // A is free: A takes it, C counts down too
    // 0x13 matches neither B's nor C's number and A is taken, so the block goes out on link A and
    // nothing is stored.
    relay.fromMachine(1, frameOf(0x13)); // no slot: through A, nothing stored
    EXPECT_EQ(links[0].written, (std::vector<std::string>{frameOf(0x12), frameOf(0x13)}));
    EXPECT_EQ(relay.slots()[0].sn, "00000012");
    EXPECT_EQ(relay.slots()[0].position, 0);
    EXPECT_TRUE(relay.active(2));
    EXPECT_EQ(relay.slots()[2].position, -1);
    EXPECT_FALSE(relay.active(1));
}

TEST(DeviceServers, StartBothPortsAndLogWhatFails) {
    test::TempDir dir;
    VirtualClock clock(fromLocalTime({2026, 3, 4, 5, 6, 7, 8}));
    Logger log(dir.path(), clock);
    test::RecordingMemo memo;
    log.setMemoSink(&memo);
    log.start();
    FakeServer gprs;
    FakeServer seller;
    seller.refuse = true;
    DeviceServers servers(log);
    servers.attach(gprs, seller);
    // Given 48002 for both ports, the seller server is asked for 48003.
    servers.start({48002, 48002});
    EXPECT_EQ(gprs.port, 48002);
    EXPECT_EQ(seller.port, 48003);
    servers.events().listening("kiosk", "0.0.0.0", 48002);
    servers.events().disconnected("127.0.0.1", 40001);
    servers.events().error("127.0.0.1", 7);
    // The seller's refusal is logged with the error text returned by listen, followed by each
    // server event in the order it was raised.
    EXPECT_EQ(memo.lines[Memo::RunLog],
              (std::vector<std::string>{
                  "03-04 05:06:07  SocketServerSellerSetActive The bound address is already in use",
                  "03-04 05:06:07  Listen:kiosk(0.0.0.0)/48002",
                  "03-04 05:06:07  Disonnect:127.0.0.1/40001",
                  "03-04 05:06:07  Error:127.0.0.1 Code: 7"}));
    // The handle is looked up through handleAt: 102 is found at position 2, while 7 matches none
    // of positions 0 to 3 and is refused.
    EXPECT_TRUE(servers.sendToGprs(102, "reply"));
    EXPECT_FALSE(servers.sendToGprs(7, "reply"));
    EXPECT_EQ(gprs.written[2], std::vector<std::string>{"reply"});
    servers.stop();
    EXPECT_FALSE(gprs.listening);
}

} // namespace
} // namespace devctl::forwarder
