#include "modules.h"

#include "devices/dispenser/module.h"
#include "devices/iccard/module.h"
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
        make<scanner::Scanner>, make<iccard::ReaderModule>,
        pending::ticketPrinter, make<dispenser::DispenserModule>,
        pending::coinMachines,  pending::ticketSaver,
        pending::ioController,
    };
    return modules;
}

} // namespace devctl
