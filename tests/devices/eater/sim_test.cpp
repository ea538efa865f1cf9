// The simulated ticket eater answers the controller's frames as the eater does, and the demo
// deposit service runs a deposit from its messages; both against the controller's own codec.

#include "core/codec.h"
#include "devices/eater/protocol.h"
#include "sim/deposit_service/service.h"
#include "sim/eater/model.h"
#include "support/hex_bytes.h"

#include <gtest/gtest.h>

namespace devctl::sim {
namespace {

using test::bytesOf;

// Each step drives one input into a single EaterModel, so the count and the enabled flag carry
// over from step to step; the 250 and 50 fed while enabled add up to 300, carried as 2C 01 with
// the low byte first, while 250 alone shows as FA 00.
TEST(EaterSim, AnswersEachFrameAndCountsOnlyWhileEnabled) {
    struct Step {
        const char* op; // "rx <hex>", "feed N", "jam on", ...
        const char* tx; // bytes it sends, as hex pairs
    };
    // In each expected frame the last byte is the low byte of the sum of the bytes after the
    // length, e.g. 02+01+FA+00 = FD; a well-formed frame of the unknown command 99 gets no answer,
    // and the fault after the jam and bin steps still reports the count of 300.
    const Step steps[] = {
        {"feed 5", ""}, // counting is off: refused
        {"rx BA 03 01 01 02", "BA 02 01 01"},
        {"feed 250", "BA 05 02 01 FA 00 FD"},
        {"feed 50", "BA 05 02 01 2C 01 30"},
        {"jam on", "BA 03 10 01 11"},
        {"feed 1", ""},
        {"jam off", "BA 03 10 00 10"},
        {"full on", "BA 03 11 01 12"},
        {"full off", "BA 03 11 00 11"},
        {"fault", "BA 05 02 03 2C 01 32"},
        {"rx BA 03 01 00 01", "BA 02 01 01"},
        {"rx BA 02 03 03", "BA 02 03 03"},
        {"rx BA 03 99 00 99", ""},
    };
    EaterModel eater;
    for (const Step& s : steps) {
        const std::string op = s.op;
        SimOutput out;
        // The prefix picks the model call, and for jam and full the trailing on or off gives the
        // flag; any other op is the fault step.
        if (op.starts_with("rx ")) {
            out = eater.receive(bytesOf(op.substr(3)));
        } else if (op.starts_with("feed ")) {
            out = eater.feed(std::stoi(op.substr(5)));
        } else if (op.starts_with("jam ")) {
            out = eater.jam(op.ends_with("on"));
        } else if (op.starts_with("full ")) {
            out = eater.binFull(op.ends_with("on"));
        } else {
            out = eater.fault();
        }
        EXPECT_EQ(out.bytes, bytesOf(s.tx)) << s.op;
        // Even a refused feed or an ignored frame must leave at least one log line.
        EXPECT_FALSE(out.lines.empty()) << s.op;
    }
    // By the end the count has been cleared to 0 and the disable frame has switched counting off.
    EXPECT_EQ(eater.count(), 0) << "cleared";
    EXPECT_FALSE(eater.enabled());
}

// The leading 00 before the frame start is skipped and the partial frame is held without an
// answer; the next chunk completes it and adds a whole second frame, so both answers come out
// together, and the completed frame is the enable command.
TEST(EaterSim, FramesSplitOverChunksAreJoined) {
    EaterModel eater;
    EXPECT_EQ(eater.receive(bytesOf("00 BA 03 01")).bytes, "");
    EXPECT_EQ(eater.receive(bytesOf("01 02 BA 02 03 03")).bytes,
              bytesOf("BA 02 01 01 BA 02 03 03"));
    EXPECT_TRUE(eater.enabled());
}

TEST(EaterSim, EveryCountFrameGivesTheControllerItsCount) {
    EaterModel eater;
    eater.receive(eater::outBytes(eater::Command::Enable));
    // Feeds add up: 1, then 300, then 65835, which is held at 65535; each count frame must decode
    // to a DepozitStart notice whose msg is the count so far.
    for (const int n : {1, 299, 65535}) {
        const SimOutput out = eater.feed(n);
        const auto notice = eater::noticeOf(out.bytes);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->cmd, "DepozitStart");
        EXPECT_EQ(notice->msg, std::to_string(eater.count()));
    }
    EXPECT_EQ(eater.count(), 65535) << "the count stops at its 16 bits";
}

TEST(DepositServiceSim, RunsADepositFromItsMessages) {
    // The clock callback supplies the time text that ends up in the print message.
    DepositService service([] { return std::string("2024-04-16 14:05:09"); });
    // devctl has no shop data: the service sends it.
    auto r = service.received(R"({"cmd":"times","dev":"6660CCCC","msg":"normal","sn":"1002"})");
    // The times message from devctl is answered by exactly one init message, which carries the
    // shop name.
    ASSERT_EQ(r.send.size(), 1u);
    const auto init = frontend::Message::parse(r.send[0]);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->getString("cmd"), "init");
    EXPECT_EQ(init->getString("shopname"), gbk("演示门店"));
    // The start command opens the deposit at once, before any echo from devctl arrives.
    r = service.command("start");
    EXPECT_TRUE(service.depositOpen());
    EXPECT_EQ(frontend::Message::parse(r.send.at(0))->getString("cmd"), "DepozitStart");
    // The echo of its own start carries no count; devctl's counts do.
    service.received(R"({"cmd":"DepozitStart","dev":"6660CCCC","msg":"","sn":"3"})");
    // An empty msg leaves the count at 0, while a numeric msg replaces it.
    EXPECT_EQ(service.count(), 0);
    service.received(R"({"cmd":"DepozitStart","dev":"6660CCCC","msg":"300","sn":"1003"})");
    EXPECT_EQ(service.count(), 300);
    // The end command closes the deposit right away; the receipt waits for the echoed DepozitEnd.
    r = service.command("end");
    EXPECT_FALSE(service.depositOpen());
    // The echo of the end asks for the receipt, once.
    r = service.received(R"({"cmd":"DepozitEnd","dev":"6660CCCC","msg":"","sn":"4"})");
    ASSERT_EQ(r.send.size(), 1u);
    const auto print = frontend::Message::parse(r.send[0]);
    // The print carries the final count as ticket, a receipt code and the clock's time.
    EXPECT_EQ(print->getString("cmd"), "print");
    EXPECT_EQ(print->getString("ticket"), "300");
    EXPECT_EQ(print->getString("QRcode"), "R00000001");
    EXPECT_EQ(print->getString("time"), "2024-04-16 14:05:09");
    // A second DepozitEnd sends nothing, text that is not JSON still yields log lines, and an
    // unknown command sends nothing.
    EXPECT_TRUE(service.received(R"({"cmd":"DepozitEnd"})").send.empty());
    EXPECT_FALSE(service.received("not json").lines.empty());
    EXPECT_TRUE(service.command("nonsense").send.empty());
}

} // namespace
} // namespace devctl::sim
