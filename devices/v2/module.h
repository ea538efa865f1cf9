#pragma once

// The V2 device frames module: assembles the frames of every slot of kind 5, queues them and
// answers each with the echo reply on the channel it came from.

#include "core/module.h"
#include "devices/v2/frame.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace devctl::v2 {

inline constexpr int kSlotKind = 5;
// Networked devices are answered through these deliveries of other modules, addressed by the
// entry's connection handle.
inline constexpr const char* kMqttDelivery = "mqttSendToDevice"; // channel 10
inline constexpr const char* kGprsDelivery = "gprsSendToDevice"; // channel 11

class V2Module final : public Module {
  public:
    explicit V2Module(ModuleEnv& env);

    std::string_view name() const override { return "v2frames"; }
    int slotKind() const override { return kSlotKind; }
    void attachSlot(SlotWriter writer) override { writer_ = std::move(writer); }
    void receive(int slot, std::string_view bytes) override;

    // Puts a frame from any source into the queue; false when it is not to be answered (marked or
    // dropped because the queue is full, which the error log says).
    bool enqueue(std::string_view frame, const Source& source);
    // Answers every pending entry.
    void processQueue();
    std::size_t pending() const { return queue_.pending(); }

  private:
    struct SlotAssembly {
        FrameAssembler assembler;
        bool seen = false;
        std::int64_t lastEventMs = 0;
    };

    void handleOne(const Entry& entry);
    void sendFrame(const Entry& reply, const char* verdict);
    void route(const Entry& reply);

    ModuleEnv& env_;
    SlotWriter writer_;
    FrameQueue queue_;
    std::array<SlotAssembly, 10> slots_{};
    // Answering starts a short while after the last received chunk, so that frames arriving in a
    // burst are all queued (and checked against each other) before the first is answered.
    std::int64_t answerAtMs_ = 0;
};

} // namespace devctl::v2
