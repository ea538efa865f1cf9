#pragma once

// What the two ticket eater fuzz targets share: a link whose socket is always connected and
// counts what it is given, a log folder of its own, and the checks.

#include "core/clock.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/eater/link.h"
#include "tests/support/recording_journal.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace devctl::eater::fuzz {

class ConnectedSocket : public DepositSocket {
  public:
    void attach(DepositLink*) override {}
    bool isActive() const override { return true; }
    bool isConnected() const override { return true; }
    bool connectTo(const std::string&, int) override { return false; }
    void write(std::string bytes) override { written.push_back(std::move(bytes)); }
    std::vector<std::string> written;
};

inline void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Log files go to a folder of their own, removed at exit.
inline const std::string& logDir() {
    struct Dir {
        Dir() {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / "devctl-fuzz-XXXXXX").string();
            path = mkdtemp(tmpl.data());
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::string path;
    };
    static const Dir dir;
    return dir.path;
}

// A link on the virtual clock with its socket connected and its debug switches on.
struct Rig {
    Rig() {
        settings.saveTicketEnable = true;
        log.debugSwitch(kDebugSwitch) = true;
        log.debugSwitch(kShowHexSwitch) = true;
        link.setSocket(&socket);
        link.attachEater([this](std::string_view bytes) { eaterBytes += bytes.size(); });
    }
    VirtualClock clock{1700000000000};
    Logger log{logDir(), clock};
    test::RecordingJournal journal;
    LoopCounters counters;
    Settings settings;
    ConnectedSocket socket;
    DepositLink link{clock, log, journal, counters, settings};
    std::size_t eaterBytes = 0;
};

} // namespace devctl::eater::fuzz
