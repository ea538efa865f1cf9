#include "pending.h"

#include "core/lang.h"
#include "core/status_loop.h"
#include "core/statuses.h"

namespace devctl::pending {

namespace {

StatusLabel sellerLabel(const ModuleEnv& env) {
    if (env.statuses.seller == 0) {
        return {LangText("售币机--连接,ID=") +
                    " OutCoin=0 Timer=" + std::to_string(env.counters.sellerStatsTicks / 10),
                false};
    }
    if (env.statuses.seller == 2) {
        return {LangText("售币机--故障="), false};
    }
    return {LangText("售币机--末连接"), true};
}

StatusLabel saverLabel(const ModuleEnv& env) {
    return env.statuses.saver == 0 ? StatusLabel{LangText("存币机--连接"), false}
                                   : StatusLabel{LangText("存币机--末连接"), true};
}

StatusLabel ioLabel(const ModuleEnv&) {
    return {LangText("效果控制器--末连接"), true};
}

const PendingPage kCoinMachines{
    "tabCoinMach",
    {{"Label10", sellerLabel},
     {"labSaveCoin", saverLabel},
     {"Label18", {}},
     {"labSaveCoinNum", {}},
     {"labHaveOut", {}}},
    {"btnSellerReplyOK", "btnSellerReplyERR", "btnSellerTestLink", "btnSellerResend",
     "btnSellerReplyHand", "btnSellerReplyHand1", "RzBitBtn2", "Button14", "Button15", "Button16",
     "Button17", "Button18", "Button19", "Button23", "Button20", "Button21", "Button22"},
    {{"RzBitBtn2", "重复报告"}, {"Button14", "回复 成功"}, {"Button15", "回复  失败"}},
    {}};

const PendingPage kTicketSaver{"tabTicketSave",
                               {},
                               {"btnTicketerA", "btnTicketerB", "btnTicketerC", "btnStartTicket"},
                               {{"btnTicketerA", "Ticketer A"},
                                {"btnTicketerB", "Ticketer B"},
                                {"btnTicketerC", "Ticketer C"},
                                {"btnStartTicket", "Start"}},
                               {}};

const PendingPage kIoController{"tabIOCtrl",
                                {{"labIOCtrlStatus", ioLabel}},
                                {"btnGetSensor", "RzBitBtn3", "RzBitBtn4"},
                                {{"RzBitBtn3", "Keyboard On"}, {"RzBitBtn4", "Keyboard Off"}},
                                {{{"chkWarn01", ""}, {"chkWarn02", ""}},
                                 {{"chkSensor1", "Sensor1"},
                                  {"chkSensor2", "Sensor2"},
                                  {"chkSensor3", "Sensor3"},
                                  {"chkSensor4", "Sensor4"}}}};

} // namespace

std::unique_ptr<Module> coinMachines(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kCoinMachines);
}
std::unique_ptr<Module> ticketSaver(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kTicketSaver);
}
std::unique_ptr<Module> ioController(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kIoController);
}

} // namespace devctl::pending
