// Input: one byte choosing the variant, one byte of chunk boundaries, then the bytes the coin
// deposit machine's and the token seller's slots receive. Every chunk goes to both device sides
// the way a slot hands it over; the simulated devices' models read the same bytes as a stream.

#include "devices/coins/saver.h"
#include "devices/coins/seller.h"
#include "sim/coins/model.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace devctl;

constexpr coins::Variant kVariants[] = {coins::Variant::KOVA, coins::Variant::KOVA2,
                                        coins::Variant::CUSTOM, coins::Variant::LYY2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    static VirtualClock clock;
    static Logger log("/nonexistent/devctl-fuzz", clock);
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    LoopCounters counters;
    DeviceStatuses statuses;
    const coins::Variant variant = kVariants[data[0] % 4];
    coins::TokenSeller seller(
        coins::SellerContext{frontend, journal, log, clock, counters, statuses});
    coins::CoinSaver saver(
        coins::SaverContext{frontend, journal, log, clock, counters, statuses, {}});
    seller.setSettings(coins::SellerSettings{"", variant, false, {}});
    saver.record().setVariant(variant);
    saver.record().attach([](std::string_view) {});
    seller.record().attach([](std::string_view) {});
    saver.setSeller(&seller);
    seller.setPartner(&saver.record());
    saver.startCounting();
    seller.sellTokens(12);

    sim::SellerModel sellerModel({variant, 10});
    sim::SaverModel saverModel({variant, 100, 50});
    const std::size_t piece = 1 + data[1] % 24;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        saver.receive(chunk);
        seller.receive(chunk);
        (void)coins::classify(coins::frameFromBytes(chunk), coins::syncByte(variant));
        (void)sellerModel.receive(chunk);
        (void)saverModel.receive(chunk);
        (void)sellerModel.advance(30);
        (void)saverModel.advance(30);
        seller.duty23();
    }
    return 0;
}
