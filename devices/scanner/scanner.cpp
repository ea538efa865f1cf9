#include "scanner.h"

#include "core/codec.h"
#include "core/frontend_port.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"

namespace devctl::scanner {

Scanner::Scanner(ModuleEnv& env) : env_(env), debug_(env.log.debugSwitch(kDebugSwitch)) {}

void Scanner::receive(int slot, std::string_view bytes) {
    if (debug_) {
        env_.log.addDebug("From " + env_.settings.slots[static_cast<std::size_t>(slot)].port +
                          " DataLen=" + std::to_string(bytes.size()));
        env_.log.addDebug("Rece:" + hexDump(bytes, " ", ""));
    }
    seen_ = true;
    const std::string code = toHex(bytes);
    // A token sale that waits for its end keeps the front-end's channel for itself.
    if (!env_.calls.ask("tokenSaleWaiting")) {
        report(code);
    }
    // The ticket eater's deposit service hears of every code, during a token sale too.
    env_.calls.callWithText("forwardScan", code);
}

void Scanner::report(const std::string& code) {
    frontend::Message m;
    m.set("card_id", code).set("cmd", 1).set("deveceid", env_.settings.deviceSN);
    frontend::SendOptions options;
    options.awaitAnswer = true;
    options.restartSinceSend = true;
    const std::string wire = env_.frontend.send(std::move(m), options);
    if (debug_) {
        env_.log.addDebug(env_.log.debugStamp() + wire);
    }
}

std::optional<StatusLabel> Scanner::statusLabel() const {
    return seen_ ? StatusLabel{LangText("扫码/读卡器--连接"), false}
                 : StatusLabel{LangText("扫码/读卡器--末连接"), true};
}

} // namespace devctl::scanner
