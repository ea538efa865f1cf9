#pragma once

// What the program gives a module (ModuleEnv), made of test parts: a virtual clock, a logger in
// a temporary folder whose memo lines are kept, empty settings, a status loop, and a front-end
// and a journal that record what they are given.

#include "core/clock.h"
#include "core/logger.h"
#include "core/module.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <functional>
#include <string>

namespace devctl::test {

struct ModuleEnvRig {
    explicit ModuleEnvRig(std::int64_t startLocalMs)
        : clock(startLocalMs), log(dir.path(), clock),
          loop(statuses), env{clock,    log,      loop,    loop.counters(), statuses,
                              settings, frontend, journal, showStatus,      dir.path()} {
        log.setMemoSink(&memo);
        log.start();
    }

    TempDir dir;
    VirtualClock clock;
    Logger log;
    RecordingMemo memo;
    Settings settings;
    DeviceStatuses statuses;
    StatusLoop loop;
    RecordingFrontend frontend;
    RecordingJournal journal;
    std::function<void(const std::string&)> showStatus = [](const std::string&) {
    };
    ModuleEnv env;
};

} // namespace devctl::test
