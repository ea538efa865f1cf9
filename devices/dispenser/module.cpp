#include "module.h"

#include "core/codec.h"
#include "core/lang.h"
#include "core/status_loop.h"
#include "devices/dispenser/card_commands.h"

namespace devctl::dispenser {

namespace {

StatusLabel cardLabel(int status) {
    switch (status) {
    case 0:
        return {LangText("发卡机--正常"), false};
    case 1:
        return {LangText("发卡机--卡不足"), false};
    case 2:
        return {LangText("发卡机--无卡"), false};
    case 3:
        return {LangText("发卡机--回收箱满"), false};
    case 4:
        return {LangText("发卡机--出卡口有卡"), false};
    default:
        return {LangText("发卡机--末连接"), true};
    }
}

} // namespace

DispenserModule::DispenserModule(ModuleEnv& env)
    : env_(env), debug_(env.log.debugSwitch(kDebugSwitch)),
      dispenser_(DispenserContext{[this](std::string_view bytes) {
                                      if (writer_) {
                                          writer_(bytes);
                                      }
                                  },
                                  env.frontend, env.journal, env.log, env.clock, env.counters,
                                  env.statuses, env.settings, keys_,
                                  [this] {
                                      suppressDump_ = true;
                                  }}) {
    registerCardHandlers(env.frontend, dispenser_, keys_, env.statuses, env.log, env.showStatus);
    env.loop.on(Duty::DispenserTimeout, [this] { dispenser_.timeoutDuty(); });
    env.loop.on(Duty::DispenserPoll, [this] { dispenser_.poll(); });
    env.loop.on(Duty::DispenserDuty33, [this] { dispenser_.duty33(); });
    // A printed ticket is followed by closing the card mouth.
    env.calls.offer("closeCardMouth", [this] { dispenser_.closeMouth(); });
    // A card issue or take-back under way holds off the automatic restart.
    env.calls.answer("cardOperationPending", [this] { return dispenser_.pending(); });
}

void DispenserModule::loadSettings(const IniFile& ini) {
    loadCardKeys(ini, keys_, &env_.log);
}

// Cancel loads the card key into the dispenser again.
void DispenserModule::setupCancelled() {
    dispenser_.send(kLoadKey);
}

void DispenserModule::receive(int /*slot*/, std::string_view bytes) {
    // The reply to a status check is not dumped: the poll sends one every few seconds.
    const bool suppressed = suppressDump_;
    suppressDump_ = false;
    if (!suppressed && debug_) {
        env_.log.addDebug("Rece:" + hexDump(bytes, " ", " "));
    }
    dispenser_.CardMachine_Cmd(bytes);
}

std::optional<StatusLabel> DispenserModule::statusLabel() const {
    StatusLabel l = cardLabel(env_.statuses.card);
    l.text += dispenser_.labelSuffix();
    return l;
}

} // namespace devctl::dispenser
