#include "module.h"

#include "core/inifile.h"
#include "core/lang.h"
#include "core/logger.h"

#include <random>

namespace devctl::coins {

namespace {

constexpr const char* kVariantSection = "ConfigComm3";
constexpr const char* kVariantKey = "Comm3TypeSub";
constexpr const char* kKeypadSection = "ConfigMachine";
constexpr const char* kSnSection = "CoinSeller";
constexpr const char* kSnKey = "TransSN";

// The variant named in devctl.ini, or `previous` when the text names none.
Variant readVariant(const IniFile& ini, std::string& text, Variant previous) {
    text = ini.readString(kVariantSection, kVariantKey, "KOVA");
    return variantNamed(text).value_or(previous);
}

// A TransSN of 0 (or none) starts the seller's sequence at a random number 0..254.
std::uint8_t startSequence(const IniFile& ini, const Clock& clock) {
    const auto sn = static_cast<std::uint8_t>(ini.readInt(kSnSection, kSnKey, 0));
    if (sn != 0) {
        return sn;
    }
    std::mt19937 gen(static_cast<std::uint32_t>(clock.localMs()));
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 254)(gen));
}

} // namespace

SellerModule::SellerModule(ModuleEnv& env)
    : env_(env), seller_(SellerContext{env.frontend, env.journal, env.log, env.clock, env.counters,
                                       env.statuses}) {
    env.frontend.route(9, [this](const frontend::Message& m) { seller_.onSellTokens(m); });
    env.loop.on(Duty::SellerLinkCheck, [this] { seller_.linkCheck(); });
    env.loop.on(Duty::SellerDuty23, [this] { seller_.duty23(); });
    env.loop.on(Duty::SellerHeartbeat, [this] { seller_.heartbeat(); });
    env.loop.on(Duty::SellerHeartbeatAnswer, [this] { seller_.heartbeatAnswer(); });
    // While a sale waits for its end, scanned codes are not reported (the scanner asks this).
    env.calls.answer("tokenSaleWaiting", [this] { return seller_.saleEndCountdown() > 0; });
}

void SellerModule::loadSettings(const IniFile& ini) {
    SellerSettings s = seller_.settings();
    s.variant = readVariant(ini, s.comm3TypeSub, s.variant);
    s.inCoinForm = ini.readInt("ConfigComm9", "Comm9InCoinForm", 0) == 1;
    for (std::size_t i = 0; i < s.enableNo.size(); ++i) {
        s.enableNo[i] = ini.readInt(kKeypadSection, "EnableNo_" + std::to_string(i), 0);
    }
    seller_.setSettings(s);
    seller_.record().seq = startSequence(ini, env_.clock);
}

void SellerModule::saveSettings(IniFile& ini) const {
    const SellerSettings& s = seller_.settings();
    ini.writeString(kVariantSection, kVariantKey, s.comm3TypeSub);
    ini.writeInt("ConfigComm9", "Comm9InCoinForm", s.inCoinForm ? 1 : 0);
    for (std::size_t i = 0; i < s.enableNo.size(); ++i) {
        ini.writeInt(kKeypadSection, "EnableNo_" + std::to_string(i), s.enableNo[i]);
    }
}

// The sequence number goes on where it stopped at the next start.
void SellerModule::shutdown(IniFile& ini) {
    ini.writeInt(kSnSection, kSnKey, seller_.record().seq);
}

void SellerModule::meet(Module& other) {
    if (auto* saver = dynamic_cast<SaverModule*>(&other)) {
        saver_ = saver;
        seller_.setPartner(&saver->saver().record());
    }
}

std::string SellerModule::slotNote() const {
    return std::string(", Seller=") + variantName(seller_.settings().variant);
}

// The seller's frames keep its record online, but its status keeps its start value "not
// connected": the status also paces the status loop's seller-coupled cycle (the dispenser's poll
// with it). The texts of the other statuses are kept for a seller that reports one.
std::optional<StatusLabel> SellerModule::statusLabel() const {
    switch (env_.statuses.seller) {
    case 0:
        return StatusLabel{
            LangText("售币机--连接,ID=") + seller_.record().deviceNumber() +
                " OutCoin=0 Timer=" + std::to_string(env_.counters.sellerStatsTicks / 10),
            false};
    case 2:
        return StatusLabel{LangText("售币机--故障="), false};
    default:
        return StatusLabel{LangText("售币机--末连接"), true};
    }
}

SaverModule::SaverModule(ModuleEnv& env)
    : env_(env), store_(env.programDir + "/" + kDepositStateFile, env.log, env.clock),
      saver_(SaverContext{env.frontend, env.journal, env.log, env.clock, env.counters, env.statuses,
                          [this](const DepositState& s) {
                              store_.save(s);
                          }}) {
    saver_.restore(store_.load());
    env.frontend.route(501, [this](const frontend::Message&) { saver_.startCounting(); });
    // cmd 502 asks nothing: it has no route.
    env.frontend.route(503, [this](const frontend::Message& m) { saver_.onCredit(m); });
    env.frontend.route(504, [this](const frontend::Message& m) { saver_.onCredit(m); });
    // A counting job under way holds off the automatic restart.
    env.calls.answer("depositInProgress",
                     [this] { return saver_.record().busy || saver_.record().batchesLeft > 0; });
}

void SaverModule::loadSettings(const IniFile& ini) {
    std::string text;
    saver_.record().setVariant(readVariant(ini, text, saver_.record().variant()));
}

void SaverModule::meet(Module& other) {
    if (auto* seller = dynamic_cast<SellerModule*>(&other)) {
        saver_.setSeller(&seller->seller());
    }
}

void SellerModule::receive(int /*slot*/, std::string_view bytes) {
    seller_.receive(bytes);
}

void SaverModule::receive(int /*slot*/, std::string_view bytes) {
    saver_.receive(bytes);
}

std::optional<StatusLabel> SaverModule::statusLabel() const {
    return env_.statuses.saver == 0 ? StatusLabel{LangText("存币机--连接"), false}
                                    : StatusLabel{LangText("存币机--末连接"), true};
}

} // namespace devctl::coins
