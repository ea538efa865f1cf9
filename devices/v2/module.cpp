/*
 * Takes the chunks of kind-5 serial slots and assembles V2 frames per slot. The frames go into one
 * shared FrameQueue, and each one is answered with its echo reply once the line has been quiet for
 * a while. receive sets answerAtMs_, and the FrameQueue duty on the status loop reads it before
 * draining. handleOne writes the debug lines, and route sends each reply to a serial slot through
 * writer_ or to a networked delivery by its connection handle.
 */
#include "module.h"

#include "core/codec.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"

#include <exception>

namespace devctl::v2 {

namespace {

// A pause longer than this between two receive events ends whatever frame was being assembled:
// a frame is sent in one go, so its bytes never pause that long.
constexpr std::int64_t kReceiveGapMs = 5;
// About three events of the device's 6 ms timer after the last chunk.
constexpr std::int64_t kAnswerDelayMs = 20;

// Versions 1..6 get an extra debug line; entries of every version are still echoed.
constexpr int kFirstVersionHandler = 1;
constexpr int kLastVersionHandler = 6;

} // namespace

// Runs on each pass of the loop, but drains the queue only once answerAtMs_ has passed.
V2Module::V2Module(ModuleEnv& env) : env_(env) {
    env_.loop.on(Duty::FrameQueue, [this] {
        if (env_.clock.monotonicMs() >= answerAtMs_) {
            processQueue();
        }
    });
}

void V2Module::receive(int slot, std::string_view bytes) {
    // The slot number indexes slots_ directly; a number outside it is ignored.
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) {
        return;
    }
    SlotAssembly& s = slots_[static_cast<std::size_t>(slot)];
    const std::int64_t now = env_.clock.monotonicMs();
    // A first event, or a pause over 5 ms, drops any partial frame: events at 100 and 106 reset
    // the assembler, while 100 and 105 continue the frame.
    if (!s.seen || now - s.lastEventMs > kReceiveGapMs) {
        s.assembler.reset();
    }
    s.seen = true;
    s.lastEventMs = now;
    for (const char b : bytes) {
        if (const auto frame = s.assembler.feed(static_cast<std::uint8_t>(b))) {
            // Serial frames are taken without a CRC check, as version 5 with handle 0; the channel
            // is the slot number.
            enqueue(*frame, Source{slot, 0, false, 5});
        }
    }
    // Every chunk pushes the answer time back, so steady traffic delays answers: a chunk at 1000
    // is answered on the first loop pass at or after 1020.
    answerAtMs_ = now + kAnswerDelayMs;
}

bool V2Module::enqueue(std::string_view frame, const Source& source) {
    // Returns true only for Accepted; marked frames are stored but give false, and only a full
    // queue is logged.
    const FrameQueue::Outcome outcome = queue_.enqueue(frame, source);
    if (outcome == FrameQueue::Outcome::Full) {
        env_.log.writeLog(kLogError, "Enqueue_Frame_V2 queue full (" +
                                         std::to_string(FrameQueue::kCapacity) +
                                         " pending), frame from " + channelName(source.channel) +
                                         " dropped: " + toHex(frame));
    }
    return outcome == FrameQueue::Outcome::Accepted;
}

void V2Module::processQueue() {
    // Drains every pending entry; an exception from one entry is logged and the next entry is
    // still handled.
    while (const auto entry = queue_.dequeue()) {
        try {
            handleOne(*entry);
        } catch (const std::exception& e) {
            env_.log.writeLog(kLogRun, std::string("Handle_One_V2_Frame ") + e.what());
        }
    }
}

void V2Module::handleOne(const Entry& entry) {
    // Only the entry's recorded length is shown in hex.
    const std::string hex = toHex(entry.sent());
    if (entry.status() != kToAnswer) {
        env_.log.addDebug(env_.log.debugStamp() + "R:" + hex + " //Skip, " +
                          std::to_string(entry.status()) + "  ");
        return;
    }
    const Entry reply = echoReply(entry);
    env_.log.addDebug("");
    // "Rep=" counts the entries still waiting behind this one.
    env_.log.addDebug(env_.log.debugStamp() + "   R:" + hex +
                      "  Rep=" + std::to_string(queue_.pending()) + ", " +
                      channelName(entry.channel()) + " Ver_" + std::to_string(entry.version()));
    // DoFrame_CommV1 .. DoFrame_CommV6: no version has a handler of its own yet.
    if (entry.version() >= kFirstVersionHandler && entry.version() <= kLastVersionHandler) {
        env_.log.addDebug(gbk("没定义处理帧 DoFrame_CommV") + std::to_string(entry.version()));
    }
    // The verdict comes from the request's result byte, which echoReply carries over unchanged.
    sendFrame(reply, reply.bytes[kResult] != 0 ? "no" : "ok");
}

void V2Module::sendFrame(const Entry& reply, const char* verdict) {
    try {
        env_.log.addDebug(env_.log.debugStamp() + "   S:" + toHex(reply.sent()) + "  " +
                          channelName(reply.channel()) + " " + verdict);
        route(reply);
    } catch (const std::exception& e) {
        env_.log.writeLog(kLogRun, std::string("Send_Frame_V2 ") + e.what());
    }
}

void V2Module::route(const Entry& reply) {
    const int channel = reply.channel();
    const std::string_view bytes = reply.sent();
    const auto undeliverable = [&](const std::string& why) {
        env_.log.writeLog(kLogError, "Send_Frame_V2 reply to " + channelName(channel) +
                                         " not delivered: " + why);
    };
    // A serial reply is sent only when the channel's slot is set to this module's kind; without
    // writer_ it is dropped without a log line.
    if (channel >= kFirstSerialChannel && channel <= kLastSerialChannel) {
        if (env_.settings.slots[static_cast<std::size_t>(channel)].type != kSlotKind) {
            undeliverable("the slot is no V2 slot");
        } else if (writer_) {
            writer_(bytes);
        }
        return;
    }
    // Only Wifi and Gprs have a delivery, which is addressed by the entry's connection handle.
    const char* delivery = channel == kWifi   ? kMqttDelivery
                           : channel == kGprs ? kGprsDelivery
                                              : nullptr;
    if (delivery == nullptr) {
        return; // channels without a destination: the S: line is all
    }
    // A delivery that reports false is logged as undeliverable.
    if (!env_.calls.deliver(delivery, reply.handle(), bytes)) {
        undeliverable(std::string("nobody took it through ") + delivery);
    }
}

} // namespace devctl::v2
