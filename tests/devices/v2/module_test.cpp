/*
 * Drives V2Module through a test rig with a virtual clock and a status loop. Bytes received on a
 * channel are assembled into frames, and a pause inside a frame discards it. Queued frames are
 * answered with an echo reply once the answer delay has passed, and each reply goes out by the
 * route its source channel selects. The expected debug and run-log lines are checked character for
 * character, stamps included.
 */
#include "core/codec.h"
#include "devices/v2/module.h"
#include "support/module_env.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::v2 {
namespace {

class V2ModuleTest : public ::testing::Test, public test::ModuleEnvRig {
  protected:
    // The clock starts at 07:08:09 and 10 ms, which is why the stamps below read .033 after 23 ms
    // and .040 after 30 ms.
    V2ModuleTest() : ModuleEnvRig(fromLocalTime({2026, 5, 6, 7, 8, 9, 10})), module(env) {
        // Slot 5 is made a V2 slot, so replies for channel 5 reach the callback that collects them
        // in written.
        settings.slots[5].type = kSlotKind;
        module.attachSlot([this](std::string_view b) { written.emplace_back(b); });
        statuses.seller = 0;
    }

    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    std::vector<std::string>& runLog() { return memo.lines[Memo::RunLog]; }
    // The status loop's fast schedule runs the queue once the answer delay has passed.
    void tickAfter(int ms) {
        clock.advance(ms);
        loop.answer(Query::DevicesStarted, [] { return 1; });
        loop.slowTick();
    }

    V2Module module;
    std::vector<std::string> written;
};

const std::string kRequest = makeFrame({0x11223344, 0xA1B2C3D4, true, 0, 0x5A});

TEST_F(V2ModuleTest, AFrameSplitOverChunksIsAnsweredOnItsSlotAfterTheDelay) {
    // The two bytes ahead of the sync are skipped; the frame's first 30 bytes then wait for the
    // rest, which arrives 3 ms later.
    module.receive(5, "\x00\x13" + kRequest.substr(0, 30));
    clock.advance(3);
    module.receive(5, kRequest.substr(30));
    // Ten ms after the frame is complete it is still unanswered; twenty ms after, it has been
    // answered exactly once.
    tickAfter(10);
    EXPECT_TRUE(written.empty()) << "answered before the delay";
    tickAfter(10);
    ASSERT_EQ(written.size(), 1U);
    Entry request;
    std::copy(kRequest.begin(), kRequest.end(), request.bytes.begin());
    EXPECT_EQ(written[0], std::string(echoReply(request).frame()));
    const std::string reqHex = toHex(kRequest);
    const std::string repHex = toHex(written[0]);
    // An answered frame gives four debug lines: an empty line, the received hex with its channel
    // and version, the GBK handler line, and the sent hex ending in ok.
    ASSERT_EQ(debug().size(), 4U);
    EXPECT_EQ(debug()[0], "");
    EXPECT_EQ(debug()[1], "07:08:09.033    R:" + reqHex + "  Rep=0, COM_5 Ver_5");
    EXPECT_EQ(debug()[2], gbk("没定义处理帧 DoFrame_CommV5"));
    EXPECT_EQ(debug()[3], "07:08:09.033    S:" + repHex + "  COM_5 ok");
}

// A 6 ms pause mid-frame discards the 30 buffered bytes, and the remaining 34 bytes alone hold no
// frame, so nothing is queued or written.
TEST_F(V2ModuleTest, APauseDropsTheFrameItCut) {
    module.receive(5, kRequest.substr(0, 30));
    clock.advance(6);
    module.receive(5, kRequest.substr(30));
    tickAfter(50);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(module.pending(), 0U);
}

TEST_F(V2ModuleTest, TheSameFrameTwiceIsAnsweredOnce) {
    module.receive(5, kRequest + kRequest);
    tickAfter(30);
    EXPECT_EQ(written.size(), 1U);
    ASSERT_EQ(debug().size(), 5U);
    // The copy's skip line follows the answered frame's four lines and carries status 2.
    EXPECT_EQ(debug()[4], "07:08:09.040 R:" + toHex(kRequest) + " //Skip, 2  ");
}

TEST_F(V2ModuleTest, ADuplicateAndASupersededFrameAreSkipped) {
    const std::string newer = makeFrame({0x11223344, 0xA1B2C3D4, true, 1, 0x5B});
    module.receive(5, kRequest + kRequest + newer);
    tickAfter(30);
    ASSERT_EQ(written.size(), 1U);
    // Byte 29 holds the newer frame's payload, so the newer frame is the one answered.
    EXPECT_EQ(static_cast<std::uint8_t>(written[0][29]), 0x5B);
    ASSERT_EQ(debug().size(), 6U);
    // Both copies of the older frame are skipped before the newer one is answered, and each skip
    // line shows status 4.
    EXPECT_EQ(debug()[0], "07:08:09.040 R:" + toHex(kRequest) + " //Skip, 4  ");
    // The copy was marked a duplicate, then superseded by the newer frame like the original.
    EXPECT_EQ(debug()[1], "07:08:09.040 R:" + toHex(kRequest) + " //Skip, 4  ");
    EXPECT_EQ(debug()[5], "07:08:09.040    S:" + toHex(written[0]) + "  COM_5 no");
}

TEST_F(V2ModuleTest, AFullQueueDropsTheNewFrameWithAnErrorLine) {
    // Each frame has its own device address, so none is a duplicate and all 1023 are answered
    // later.
    for (std::uint32_t i = 0; i < 1023; ++i) {
        ASSERT_TRUE(module.enqueue(makeFrame({1, i}), Source{5}));
    }
    // The refused frame is logged with its source channel's name and its full hex.
    EXPECT_FALSE(module.enqueue(makeFrame({1, 9999}), Source{12}));
    ASSERT_EQ(runLog().size(), 1U);
    EXPECT_EQ(runLog()[0], "05-06 07:08:09  Enqueue_Frame_V2 queue full (1023 pending), frame from "
                           "UN-12 dropped: " +
                               toHex(makeFrame({1, 9999})));
    module.processQueue();
    EXPECT_EQ(written.size(), 1023U);
}

TEST_F(V2ModuleTest, RepliesFollowTheSourceChannel) {
    std::vector<std::pair<std::uint32_t, std::string>> gprs;
    env.calls.offerDelivery(kGprsDelivery, [&gprs](std::uint32_t to, std::string_view b) {
        gprs.emplace_back(to, std::string(b));
        return true;
    });
    // The GPRS reply goes to the delivery hook with the source handle 77 as its target. WiFi has
    // no hook and slot 3 is no V2 slot, so each leaves one run-log line. The version-9 frame is
    // still answered on slot 5.
    module.enqueue(makeFrame({1, 1}), Source{kGprs, 77, true, 5});
    module.enqueue(makeFrame({1, 2}), Source{kWifi, 5, true, 5});
    module.enqueue(makeFrame({1, 3}), Source{12, 0, true, 5});
    module.enqueue(makeFrame({1, 4}), Source{3, 0, false, 5}); // slot 3 is no V2 slot
    module.enqueue(makeFrame({1, 5}), Source{5, 0, false, 9}); // a version without handler
    module.processQueue();
    ASSERT_EQ(gprs.size(), 1U);
    EXPECT_EQ(gprs[0].first, 77U);
    // Reply byte 7 is the low byte of the swapped-in device address, which shows which request was
    // answered.
    EXPECT_EQ(static_cast<std::uint8_t>(gprs[0].second[7]), 1);
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(static_cast<std::uint8_t>(written[0][7]), 5);
    EXPECT_EQ(runLog(), (std::vector<std::string>{
                            "05-06 07:08:09  Send_Frame_V2 reply to TCP_WIFI not delivered: "
                            "nobody took it through mqttSendToDevice",
                            "05-06 07:08:09  Send_Frame_V2 reply to COM_3 not delivered: the slot "
                            "is no V2 slot"}));
    int handlerLines = 0;
    for (const auto& line : debug()) {
        handlerLines += line.starts_with(gbk("没定义处理帧")) ? 1 : 0;
    }
    // Four of the five entries produce a line starting with that GBK text.
    EXPECT_EQ(handlerLines, 4);
}

} // namespace
} // namespace devctl::v2
