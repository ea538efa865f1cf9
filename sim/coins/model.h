#pragma once

// A simulated token seller and a simulated coin deposit machine, speaking the 8-byte frames of
// devices/coins/protocol.h. Shared by the two simulator programs, the tests and the fuzz target.
// Time is given to them (advance), so tests run them without waiting.

#include "devices/coins/protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::sim {

// A controller's frame in words, for the simulators' logs.
std::string describe(const coins::Frame& f);
// A frame as upper-case hex pairs separated by blanks.
std::string spacedFrame(const coins::Frame& f);

// What one step of a simulated device did: lines for its log and bytes for the line.
struct SimOutput {
    std::vector<std::string> lines;
    std::string bytes;

    void say(std::string line) { lines.push_back(std::move(line)); }
    void send(const coins::Frame& f, const std::string& what);
    void append(SimOutput other);
};

// What the token seller and the coin deposit machine share: their frame reader, the frames
// they build in their variant with their sequence number, and silence on request.
class CoinDeviceModel {
  public:
    virtual ~CoinDeviceModel() = default;
    SimOutput receive(std::string_view bytes);
    void setSilent(bool on) { silent_ = on; }

  protected:
    explicit CoinDeviceModel(coins::Variant variant)
        : variant_(variant), reader_(coins::syncByte(variant)) {}
    virtual void onFrame(const coins::Frame& f, SimOutput& out) = 0;
    coins::Frame frame(std::uint8_t cmd, int count) const;

    coins::Variant variant_;
    coins::FrameReader reader_;
    bool silent_ = false;
    std::uint8_t seq_ = 0;
};

// The token seller: a request for N tokens is answered with a result OK and paid out at its
// rate, with a running report whenever the count grows and a final report of N at the end. A new
// request while it pays is refused with a result error. A repetition (bit 7 set) of the request
// it served, same sequence number and count, is not paid again: it gets a result OK and, once
// that pay-out is done, the final report again as a repetition. A repetition of a request it never
// saw is a request. A link probe gets a result OK. Silent, it hears everything and does nothing.
class SellerModel final : public CoinDeviceModel {
  public:
    struct Options {
        coins::Variant variant = coins::Variant::KOVA;
        int tokensPerSecond = 10;
    };
    explicit SellerModel(Options o) : CoinDeviceModel(o.variant), options_(o) {}

    SimOutput advance(int ms);

    bool paying() const { return target_ > 0; }
    int paidTotal() const { return paidTotal_; }
    int orders() const { return orders_; }
    std::string statusText() const;

  private:
    void onFrame(const coins::Frame& f, SimOutput& out) override;
    bool served(const coins::Frame& request) const;

    Options options_;
    int target_ = 0; // tokens of the pay-out in progress
    int paidMs_ = 0; // time spent on it
    int paid_ = 0;   // its tokens out so far
    int paidTotal_ = 0;
    int orders_ = 0;
    std::optional<coins::Frame> servedRequest_; // the last request it paid out
    coins::Frame lastReport_{};
};

// The coin deposit machine: a request for N opens a counting batch of at most N tokens. Poured
// tokens give a running report each; the batch ends with a report when it is full, when the
// operator says so, or after a quiet time once a customer has poured: before the first pour the
// machine waits, as one with nothing in its hopper does. A customer who poured has gone when the
// machine has stood without a batch for kLeaveMs (the controller asks for the next batch of a job
// within about two seconds of a report). It sends heartbeats, repeats its last report and garbles
// a frame on request.
class SaverModel final : public CoinDeviceModel {
  public:
    struct Options {
        coins::Variant variant = coins::Variant::KOVA;
        int idleMs = 3000;   // a batch without tokens for this long ends once poured (0: never)
        int heartbeatMs = 0; // a heartbeat this often (0: none)
    };
    static constexpr int kLeaveMs = 5000;

    explicit SaverModel(Options o) : CoinDeviceModel(o.variant), options_(o) {}

    SimOutput advance(int ms);
    // A customer pours tokens in.
    SimOutput pour(int tokens);
    // The last tokens: their running report and the batch's report go out in one write.
    SimOutput pourLast(int tokens);
    // The batch ends now.
    SimOutput finish();
    // The last report again, marked as a repetition.
    SimOutput repeat();
    // The last frame sent (or a heartbeat) with a wrong checksum.
    SimOutput garble();
    SimOutput heartbeat(bool repeated);

    bool counting() const { return limit_ > 0; }
    int counted() const { return counted_; }
    int total() const { return total_; }
    std::string statusText() const;

  private:
    void onFrame(const coins::Frame& f, SimOutput& out) override;
    void endBatch(SimOutput& out);

    Options options_;
    int limit_ = 0; // the open batch's limit, 0 without one
    int counted_ = 0;
    int quietMs_ = 0;
    bool customer_ = false; // someone has poured and not gone
    int standMs_ = 0;       // time without a batch
    int sinceHeartbeatMs_ = 0;
    int total_ = 0; // tokens counted since start
    coins::Frame lastReport_{};
    coins::Frame lastSent_{};
    bool reported_ = false;
};

} // namespace devctl::sim
