// A week of kiosk traffic on the virtual clock, in minutes: the controller with every module of
// the program, its front-end link on a socket whose far end is the demo front-end's logic (it
// checks every signature and answers every report as the front-end does), and the card
// dispenser, the scanner, the token seller and the coin deposit machine on serial lines whose far
// ends are the simulators' device models. Every simulated day customers take member cards, buy
// tokens, deposit tokens, print tickets and scan codes at random moments; at the end every token
// sold came out once, every deposit was credited once, every card was reported once, every
// report was answered, and the heap held no more at the end of the last day than at the end of
// the first.

#include "app/controller.h"
#include "app/modules.h"
#include "core/codec.h"
#include "devices/dispenser/module.h"
#include "frontend/receive_buffer.h"
#include "sim/coins/model.h"
#include "sim/dispenser/model.h"
#include "sim/frontend_demo/demo_peer.h"
#include "support/fontconfig_leaks.h"
#include "support/null_view.h"
#include "support/tempdir.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator statistics (GCC ships the function, not its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace devctl {
namespace {

using frontend::Message;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr int kTickMs = 100;
constexpr int kTicksPerDay = 24 * 60 * 60 * 1000 / kTickMs;
constexpr int kDays = 7;
constexpr int kScannerSlot = 2;
constexpr int kSaverSlot = 4;

// Bytes allocated and not freed right now: all of them under AddressSanitizer, those of glibc's
// main arena (the controller's thread) otherwise.
std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Resident size of this process in KiB.
long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

// One serial line: what the program writes reaches the device at once, and what the device sends
// reaches the program as one chunk at the next slow tick. The devices answer within a few tens of
// milliseconds and the line's read interval is shorter than a slow tick.
class SimulatedLine final : public serial::SerialPort {
  public:
    using Device = std::function<std::string(std::string_view written)>;

    SimulatedLine(int slot, serial::SerialPortEvents& events, Device device)
        : slot_(slot), events_(events), device_(std::move(device)) {}

    bool open(const std::string&, int, int) override {
        open_ = true;
        return true;
    }
    std::string errorString() const override { return {}; }
    bool close() override {
        open_ = false;
        return true;
    }
    bool isOpen() const override { return open_; }
    void write(std::string bytes) override {
        if (open_) {
            fromDevice_ += device_(bytes);
        }
    }

    // Bytes the device sends of its own accord.
    void deviceSends(const std::string& bytes) { fromDevice_ += bytes; }
    void deliver() {
        if (!open_ || fromDevice_.empty()) {
            return;
        }
        const std::string chunk = std::move(fromDevice_);
        fromDevice_.clear();
        events_.onReceive(slot_, chunk);
    }

  private:
    int slot_;
    serial::SerialPortEvents& events_;
    Device device_;
    std::string fromDevice_;
    bool open_ = false;
};

// The kiosk's devices on slots 1 to 4, as their simulators model them.
class SimulatedDevices final : public serial::SerialPortFactory {
  public:
    std::unique_ptr<serial::SerialPort> create(int slot,
                                               serial::SerialPortEvents& events) override {
        auto line = std::make_unique<SimulatedLine>(slot, events, device(slot));
        lines_.at(static_cast<std::size_t>(slot)) = line.get();
        return line;
    }

    SimulatedLine& line(int slot) { return *lines_.at(static_cast<std::size_t>(slot)); }

    // Time passes for the devices: the seller pays out, the deposit machine ends quiet batches.
    void advance(int ms) {
        line(3).deviceSends(seller.advance(ms).bytes);
        line(kSaverSlot).deviceSends(saver.advance(ms).bytes);
    }
    void deliver() {
        for (SimulatedLine* l : lines_) {
            if (l != nullptr) {
                l->deliver();
            }
        }
    }

    sim::DispenserModel dispenser{
        {.cards = 1000, .fewCards = 5, .boxCapacity = 30, .sectorKey = "C4A1D6C4A1D6"}};
    sim::SellerModel seller{{}};
    sim::SaverModel saver{{}};

  private:
    SimulatedLine::Device device(int slot) {
        switch (slot) {
        case 1:
            return [this](std::string_view bytes) {
                std::string reply;
                for (const auto& exchange : dispenser.receive(bytes)) {
                    reply += exchange.reply;
                }
                return reply;
            };
        case 3:
            return [this](std::string_view bytes) {
                return seller.receive(bytes).bytes;
            };
        case kSaverSlot:
            return [this](std::string_view bytes) {
                return saver.receive(bytes).bytes;
            };
        default: // the scanner, and the slots the test switches off
            return [](std::string_view) {
                return std::string();
            };
        }
    }

    std::array<SimulatedLine*, serial::kLastOpenedSlot + 1> lines_{};
};

// The front-end's end of the link: the demo front-end's checks and answers. Its answers and
// commands reach the program at the next slow tick.
class DemoFrontEnd final : public frontend::FrontendSocket {
  public:
    bool isActive() const override { return active_; }
    bool connectTo(const std::string&, int) override {
        if (active_) {
            return false;
        }
        active_ = true;
        accepting_ = true;
        ++connects;
        return true;
    }
    void write(std::string bytes) override {
        if (!connected_) {
            ++lostWrites;
            return;
        }
        received_.append(bytes);
        while (const auto object = received_.nextObject()) {
            take(*object);
        }
    }
    void disconnect() override {
        const bool was = connected_;
        active_ = connected_ = accepting_ = false;
        if (was) {
            ++drops;
            link->onDisconnected();
        }
    }

    // A command of the front-end.
    void command(const std::string& text) { toProgram_ += text; }
    void deliver() {
        if (accepting_) {
            accepting_ = false;
            connected_ = true;
            link->onConnected();
        }
        if (connected_ && !toProgram_.empty()) {
            const std::string bytes = std::move(toProgram_);
            toProgram_.clear();
            link->onData(bytes);
        }
    }

    int count(int cmd) const {
        const auto it = counts_.find(cmd);
        return it == counts_.end() ? 0 : it->second;
    }
    const Message& last(int cmd) { return last_[cmd]; }

    frontend::FrontendLink* link = nullptr;
    int connects = 0;
    int drops = 0;
    int lostWrites = 0;
    int badlySigned = 0;
    int depositsReported = 0; // cmd 503 with the counted "Coin"
    std::int64_t depositTokensReported = 0;

  private:
    void take(const std::string& object) {
        if (const auto v = sim::verify(object, kKey);
            v == sim::Verdict::BadSignature || v == sim::Verdict::NotAMessage) {
            ++badlySigned;
        }
        const auto m = Message::parse(object);
        if (!m) {
            return;
        }
        const int cmd = static_cast<int>(m->getInt("cmd"));
        ++counts_[cmd];
        last_[cmd] = *m;
        if (cmd == 503 && m->has("Coin")) {
            ++depositsReported;
            depositTokensReported += m->getInt("Coin");
        }
        if (const auto answer = sim::autoAnswer(object)) {
            toProgram_ += *answer;
        }
    }

    bool active_ = false;
    bool accepting_ = false;
    bool connected_ = false;
    frontend::ReceiveBuffer received_;
    std::string toProgram_;
    std::map<int, int> counts_;
    std::map<int, Message> last_;
};

class SoakPlatform final : public Platform {
  public:
    std::unique_ptr<frontend::FrontendSocket> makeFrontendSocket(Logger&) override {
        auto socket = std::make_unique<DemoFrontEnd>();
        frontEnd = socket.get();
        return socket;
    }
    void attachFrontend(frontend::FrontendSocket&, frontend::FrontendLink& link) override {
        frontEnd->link = &link;
    }
    serial::SerialPortFactory& serialPorts() override { return devices; }

    DemoFrontEnd* frontEnd = nullptr;
    SimulatedDevices devices;
};

// How many of each customer a day brings.
struct DayTraffic {
    int cardIssues = 30;
    int sales = 30;
    int deposits = 12;
    int prints = 25;
    int scans = 60;
};

enum class Visit { CardIssue, Sale, Deposit, Print, Scan };

class KioskWeekTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Slots 1 to 4 hold the dispenser, the scanner, the seller and the deposit machine. Labels
        // go to a file; the dual-interface reader stays unplugged (no listener on its socket).
        std::ofstream(dir.file("devctl.ini"))
            << "[Config]\nIP=127.0.0.1\nport=3456\nDeviceSN=SOAK1\nSignKey=" << kKey
            << "\nDuoReaderSocket=" << dir.file("duoreader.sock")
            << "\n[LabelPrinter]\nOutput=" << dir.file("labels.prn")
            << "\n[ConfigComm5]\nComm5Use=0\n[ConfigComm6]\nComm6Use=0\n"
            << "[ConfigComm7]\nComm7Use=0\n[ConfigComm8]\nComm8Use=0\n";
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        controller->formCreate();
        // The status loop opens the slots at slow tick 100 and connects from tick 54 on.
        ticks(130);
        ASSERT_TRUE(controller->devicesStarted());
        ASSERT_TRUE(controller->frontend().posLinkUp());
        ASSERT_TRUE(runUntil([this] { return dispenser().answered(); }, 300));
    }

    DemoFrontEnd& frontEnd() { return *platform.frontEnd; }
    SimulatedDevices& devices() { return platform.devices; }
    dispenser::CardDispenser& dispenser() {
        return controller->module<dispenser::DispenserModule>()->dispenser();
    }

    void tick() {
        clock.advance(kTickMs);
        ++tickCount;
        devices().advance(kTickMs);
        devices().deliver();
        frontEnd().deliver();
        controller->loop.slowTick();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            tick();
        }
    }
    template <class F> bool runUntil(F done, int maxTicks) {
        for (int i = 0; i < maxTicks && !done(); ++i) {
            tick();
        }
        return done();
    }
    // Every report devctl sent has its answer.
    bool settled() { return controller->frontend().awaitingAck() == 0; }

    void issueCard() {
        const int reports = frontEnd().count(2);
        frontEnd().command(R"({"cmd":5})");
        ASSERT_TRUE(runUntil([&] { return frontEnd().count(2) > reports; }, 600));
        ASSERT_EQ(frontEnd().count(2), reports + 1);
        ASSERT_TRUE(runUntil(
            [&] { return devices().dispenser.position() == sim::DispenserModel::Position::Mouth; },
            300));
        // The card the customer takes is the one reported.
        EXPECT_EQ(frontEnd().last(2).getString("card_id"), devices().dispenser.cardNumber());
        EXPECT_TRUE(devices().dispenser.takeCard());
        ASSERT_TRUE(runUntil([&] { return !dispenser().pending() && settled(); }, 300));
        ++issued;
    }
    void sell(int tokens) {
        const int paid = devices().seller.paidTotal();
        const int ends = frontEnd().count(11);
        frontEnd().command(R"({"cmd":9,"Coin":)" + std::to_string(tokens) + "}");
        ASSERT_TRUE(runUntil([&] { return frontEnd().count(11) > ends; }, 1200));
        ASSERT_TRUE(runUntil([&] { return !devices().seller.paying() && settled(); }, 300));
        EXPECT_EQ(devices().seller.paidTotal() - paid, tokens);
        sold += tokens;
    }
    void deposit(const std::vector<int>& pours) {
        const int reports = frontEnd().depositsReported;
        const std::int64_t before = frontEnd().depositTokensReported;
        const int credits = frontEnd().count(504);
        frontEnd().command(R"({"cmd":501})");
        ASSERT_TRUE(runUntil([&] { return devices().saver.counting(); }, 100));
        int tokens = 0;
        for (const int p : pours) {
            devices().line(kSaverSlot).deviceSends(devices().saver.pour(p).bytes);
            tokens += p;
            ticks(10);
        }
        ASSERT_TRUE(runUntil([&] { return frontEnd().depositsReported > reports; }, 600));
        ASSERT_EQ(frontEnd().depositsReported, reports + 1);
        EXPECT_EQ(frontEnd().depositTokensReported - before, tokens);
        frontEnd().command(R"({"cmd":504,"savecoin":)" + std::to_string(tokens) + "}");
        ASSERT_TRUE(runUntil([&] { return frontEnd().count(504) > credits && settled(); }, 300));
        EXPECT_EQ(frontEnd().last(504).getInt("coinnum"), tokens);
        deposited += tokens;
    }
    void print() {
        const int replies = frontEnd().count(4);
        Message m;
        m.set("cmd", 4).set("URL", "33000020596235").set("Number", std::to_string(++printed));
        m.set("Sitename", gbk("乐途星城")).set("Name", gbk("项目:成人票"));
        m.set("TicketType", gbk("票种:次票")).set("Price", gbk("价格:1.00元"));
        m.set("Count", gbk("次数:1")).set("explain", gbk("备注:扫描二维码入场"));
        m.set("validityperiod", gbk("有效期至:2030-01-01")).set("Printtime", "");
        frontEnd().command(m.serialize());
        ASSERT_TRUE(runUntil([&] { return frontEnd().count(4) > replies && settled(); }, 100));
        EXPECT_EQ(frontEnd().last(4).getString("result_code"), "400");
    }
    void scan() {
        const int reports = frontEnd().count(1);
        const std::string code = "QR-" + std::to_string(++scanned);
        devices().line(kScannerSlot).deviceSends(code);
        ASSERT_TRUE(runUntil([&] { return frontEnd().count(1) > reports && settled(); }, 100));
        EXPECT_EQ(frontEnd().last(1).getString("card_id"), toHex(code));
    }
    void visit(Visit v) {
        switch (v) {
        case Visit::CardIssue:
            issueCard();
            break;
        case Visit::Sale:
            sell(std::uniform_int_distribution(1, 60)(random));
            break;
        case Visit::Deposit: {
            std::vector<int> pours(std::uniform_int_distribution(1, 3)(random));
            for (int& p : pours) {
                p = std::uniform_int_distribution(1, 80)(random);
            }
            deposit(pours);
            break;
        }
        case Visit::Print:
            print();
            break;
        case Visit::Scan:
            scan();
            break;
        }
    }

    // One day: the visits in random order at random moments, then the rest of the day idle.
    void day(const DayTraffic& t) {
        std::vector<Visit> visits;
        visits.insert(visits.end(), static_cast<std::size_t>(t.cardIssues), Visit::CardIssue);
        visits.insert(visits.end(), static_cast<std::size_t>(t.sales), Visit::Sale);
        visits.insert(visits.end(), static_cast<std::size_t>(t.deposits), Visit::Deposit);
        visits.insert(visits.end(), static_cast<std::size_t>(t.prints), Visit::Print);
        visits.insert(visits.end(), static_cast<std::size_t>(t.scans), Visit::Scan);
        std::shuffle(visits.begin(), visits.end(), random);
        const std::int64_t start = tickCount;
        std::vector<std::int64_t> at(visits.size());
        for (auto& a : at) {
            a = start +
                std::uniform_int_distribution<std::int64_t>(0, kTicksPerDay * 9 / 10)(random);
        }
        std::sort(at.begin(), at.end());
        for (std::size_t i = 0; i < visits.size() && !HasFatalFailure(); ++i) {
            while (tickCount < at[i]) {
                tick();
            }
            visit(visits[i]);
        }
        while (tickCount < start + kTicksPerDay) {
            tick();
        }
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 3, 4, 0, 0, 0, 0})};
    test::NullView view;
    SoakPlatform platform;
    std::unique_ptr<Controller> controller;
    std::mt19937 random{20240304};
    std::int64_t tickCount = 0;
    int issued = 0;
    std::int64_t sold = 0;
    std::int64_t deposited = 0;
    int printed = 0;
    int scanned = 0;
};

TEST_F(KioskWeekTest, AWeekOfCustomersLosesNothingCountsNothingTwiceAndKeepsTheHeapFlat) {
    const DayTraffic traffic;
    std::vector<std::size_t> heap;
    const int cardsAtStart = devices().dispenser.cards();
    for (int d = 1; d <= kDays && !HasFatalFailure(); ++d) {
        day(traffic);
        heap.push_back(liveHeapBytes());
        std::cout << "day " << d << ": heap " << heap.back() << " bytes, resident " << residentKiB()
                  << " KiB, " << frontEnd().count(7) << " heartbeats so far\n";
    }
    ASSERT_EQ(heap.size(), static_cast<std::size_t>(kDays));

    // Every customer was served, each once.
    EXPECT_EQ(issued, kDays * traffic.cardIssues);
    EXPECT_EQ(frontEnd().count(2), issued);
    EXPECT_EQ(cardsAtStart - devices().dispenser.cards(), issued);
    EXPECT_EQ(frontEnd().count(11), kDays * traffic.sales);
    EXPECT_EQ(devices().seller.paidTotal(), sold);
    EXPECT_EQ(devices().seller.orders(), kDays * traffic.sales);
    EXPECT_EQ(frontEnd().depositsReported, kDays * traffic.deposits);
    EXPECT_EQ(devices().saver.total(), deposited);
    EXPECT_EQ(frontEnd().depositTokensReported, deposited);
    EXPECT_EQ(frontEnd().count(504), kDays * traffic.deposits);
    EXPECT_EQ(frontEnd().count(4), kDays * traffic.prints);
    EXPECT_EQ(frontEnd().count(1), kDays * traffic.scans);
    // The link stayed up, every message was signed and every report answered; a heartbeat every
    // 20 s of quiet link.
    EXPECT_EQ(frontEnd().connects, 1);
    EXPECT_EQ(frontEnd().drops, 0);
    EXPECT_EQ(frontEnd().lostWrites, 0);
    EXPECT_EQ(frontEnd().badlySigned, 0);
    EXPECT_TRUE(settled());
    EXPECT_GT(frontEnd().count(7), kDays * kTicksPerDay / 200 * 9 / 10);

    // What a day's traffic leaves behind in memory is the same every day.
    const std::size_t margin = std::max<std::size_t>(heap.front() / 50, 64 * 1024);
    EXPECT_LE(heap.back(), heap.front() + margin)
        << "the heap grew from " << heap.front() << " to " << heap.back() << " bytes";
}

} // namespace
} // namespace devctl
