// Input: front-end command texts, one per line. Each goes, as the link hands it on, to the
// commands the device modules take: the card dispenser's (with its card keys), the token
// seller's sale and the coin deposit machine's counting and credits, with slow ticks between
// them. Checks: every frame the modules write to the token seller's and the deposit machine's
// slots has the machines' frame size, whatever the counts and texts asked for.
#include "core/clock.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/coins/module.h"
#include "devices/coins/protocol.h"
#include "devices/dispenser/module.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"
#include "tests/support/tempdir.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace devctl;

constexpr int kTicksBetween = 7;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void checkCoinFrame(std::string_view bytes) {
    check(bytes.size() == coins::kFrameSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setLanguage(Language::GB);
    // A folder of its own for each input: the modules log to files and keep their state there.
    const test::TempDir folder;
    VirtualClock clock(fromLocalTime({2024, 6, 1, 10, 0, 0, 0}));
    Logger log(folder.path(), clock);
    DeviceStatuses statuses;
    StatusLoop loop(statuses);
    loop.answer(Query::DevicesStarted, [] { return 1; });
    Settings settings;
    settings.deviceSN = "K0042";
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    ModuleEnv env{clock,    log,      loop,    loop.counters(),           statuses,
                  settings, frontend, journal, [](const std::string&) {}, folder.path()};
    dispenser::DispenserModule cardDispenser(env);
    coins::SellerModule seller(env);
    coins::SaverModule saver(env);
    seller.meet(saver);
    saver.meet(seller);
    cardDispenser.attachSlot([](std::string_view) {});
    seller.attachSlot(checkCoinFrame);
    saver.attachSlot(checkCoinFrame);
    IniFile ini(folder.file("devctl.ini"));
    ini.loadText("[CoinSeller]\nTransSN=41\n");
    cardDispenser.loadSettings(ini);
    seller.loadSettings(ini);
    saver.loadSettings(ini);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        frontend.dispatch(input.substr(at, end - at));
        at = end + 1;
        for (int i = 0; i < kTicksBetween; ++i) {
            clock.advance(100);
            loop.slowTick();
        }
    }
    return 0;
}
