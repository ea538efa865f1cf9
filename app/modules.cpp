#include "modules.h"

#include "devices/coins/module.h"
#include "devices/dispenser/module.h"
#include "devices/eater/module.h"
#include "devices/iccard/module.h"
#include "devices/io/controller.h"
#include "devices/printer/module.h"
#include "devices/scanner/scanner.h"
#include "devices/v2/module.h"
#include "messaging/forwarder/module.h"
#include "messaging/mqtt/module.h"

namespace devctl {

namespace {

template <class M> std::unique_ptr<Module> make(ModuleEnv& env) {
    return std::make_unique<M>(env);
}

} // namespace

const std::vector<ModuleFactory>& programModules() {
    static const std::vector<ModuleFactory> modules = {
        make<scanner::Scanner>,           // tabScanCard
        make<iccard::ReaderModule>,       // tabCardReader
        make<printer::PrinterModule>,     // tabTicketPrint
        make<dispenser::DispenserModule>, // tabSaleCard
        make<coins::SellerModule>,        // tabCoinMach, with the deposit machine
        make<coins::SaverModule>,         //
        make<eater::EaterModule>,         // tabTicketSave
        make<io::IoController>,           // tabIOCtrl
        make<v2::V2Module>,               // no page: its traffic shows in the debug view
        make<forwarder::ForwarderModule>, // tabTicketer
        make<mqtt::MqttModule>,           // tsMqttSvr, TFMqttServer
    };
    return modules;
}

} // namespace devctl
