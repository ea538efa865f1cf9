#include "modules.h"

#include "devices/coins/module.h"
#include "devices/dispenser/module.h"
#include "devices/pending/pending.h"
#include "devices/scanner/scanner.h"

namespace devctl {

namespace {

template <class M> std::unique_ptr<Module> make(ModuleEnv& env) {
    return std::make_unique<M>(env);
}

} // namespace

const std::vector<ModuleFactory>& programModules() {
    static const std::vector<ModuleFactory> modules = {
        make<scanner::Scanner>,    pending::ticketPrinter,   make<dispenser::DispenserModule>,
        make<coins::SellerModule>, make<coins::SaverModule>, pending::ticketSaver,
        pending::ioController,
    };
    return modules;
}

} // namespace devctl
