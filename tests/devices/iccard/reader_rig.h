#pragma once

// The reader module with the program's ground around it, on a simulated field: what the card
// reader's tests, its pages' tests and (on the libraries over pcscd) its pcscd tests start from.

#include "core/clock.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/iccard/module.h"
#include "fake_field.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

namespace devctl::iccard::test {

// The ground a reader module stands on, with the contactless reader polled.
struct ReaderGround {
    ReaderGround()
        : clock(fromLocalTime({2024, 5, 6, 7, 8, 9, 10})), log(dir.path(), clock),
          loop(statuses), env{clock,    log,      loop,    loop.counters(), statuses,
                              settings, frontend, journal, showStatus} {
        log.setMemoSink(&memo);
        log.start();
        settings.deviceSN = "K0042";
        settings.rfidReader = true;
        setLanguage(Language::GB);
    }

    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    std::vector<std::string>& errors() { return memo.lines[Memo::RunLog]; }

    // The card notifications sent so far: card_id, card_csn and card_author (or "-" without it).
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& s : frontend.withCmd(1)) {
            const auto& m = s.message;
            out.push_back(m.getString("card_id") + "|" + m.getString("card_csn") + "|" +
                          (m.has("card_author") ? m.getString("card_author") : "-"));
        }
        return out;
    }

    devctl::test::TempDir dir;
    VirtualClock clock;
    Logger log;
    devctl::test::RecordingMemo memo;
    Settings settings;
    DeviceStatuses statuses;
    StatusLoop loop;
    devctl::test::RecordingFrontend frontend;
    devctl::test::RecordingJournal journal;
    std::string lblStatus;
    std::function<void(const std::string&)> showStatus = [this](const std::string& text) {
        lblStatus = text;
    };
    ModuleEnv env;
};

struct ReaderRig : ReaderGround {
    ReaderRig() { load(""); }

    void load(const std::string& configLines) {
        IniFile ini(dir.file("devctl.ini"));
        ini.loadText("[Config]\n" + configLines);
        module.loadSettings(ini);
    }

    CardReader& reader() { return module.reader(); }

    FakeField field;
    LibrarySettings configured;
    ReaderModule module{env, field, [this](const LibrarySettings& s) {
                            configured = s;
                        }};
};

} // namespace devctl::iccard::test
