#include "pending.h"

#include "core/lang.h"
#include "core/status_loop.h"
#include "core/statuses.h"

namespace devctl::pending {

namespace {

StatusLabel ioLabel(const ModuleEnv&) {
    return {LangText("效果控制器--末连接"), true};
}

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

std::unique_ptr<Module> ioController(ModuleEnv& env) {
    return std::make_unique<PendingDevice>(env, kIoController);
}

} // namespace devctl::pending
