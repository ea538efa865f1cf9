#include "pending.h"

#include "core/lang.h"
#include "core/status_loop.h"
#include "core/statuses.h"

namespace devctl::pending {

namespace {

StatusLabel printerLabel(const ModuleEnv& env) {
    switch (env.statuses.printer) {
    case 0:
        return {LangText("打印机--连接"), false};
    case 1:
        return {LangText("打印机--缺纸"), false};
    case 2:
        return {LangText("打印机--繁忙"), false};
    default:
        return {LangText("打印机--末连接"), true};
    }
}

StatusLabel ioLabel(const ModuleEnv&) {
    return {LangText("效果控制器--末连接"), true};
}

const PendingPage kTicketPrinter{
    "tabTicketPrint", {{"Label9", printerLabel}}, {"btnCheckPrinter", "brnPrintTest"}, {}, {}};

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

std::unique_ptr<Module> ticketPrinter(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kTicketPrinter);
}
std::unique_ptr<Module> ticketSaver(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kTicketSaver);
}
std::unique_ptr<Module> ioController(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kIoController);
}

} // namespace devctl::pending
