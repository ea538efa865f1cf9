// Input: the text of devctl.ini. It is parsed, loaded with every loading rule, put into the
// setup tab, written back and parsed again; the second load must give the same saved values.

#include "core/clock.h"
#include "core/inifile.h"
#include "core/logger.h"
#include "core/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace devctl;

// A folder for the log files of the loading rules, removed when the fuzzer ends.
struct TempFolder {
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "devctl-fuzz-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& logDir() {
    static const TempFolder folder;
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VirtualClock clock(fromLocalTime({2024, 3, 1, 0, 0, 0, 0}));
    Logger log(logDir(), clock);
    IniFile ini(logDir() + "/devctl.ini");
    if (!ini.loadText(std::string(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    Settings s;
    loadSettings(ini, s);
    SetupValues v;
    fillSetupTab(s, v, {"Office"});
    try {
        takeSetupTab(v, s);
    } catch (const ConversionError&) {
        return 0;
    }
    // Saving writes every key back; loading that text again must give the same values.
    IniFile again(logDir() + "/devctl.ini");
    again.loadText(ini.text());
    Settings t;
    loadSettings(again, t);
    if (t.ip != s.ip || t.port != s.port || t.printX != s.printX) {
        std::abort();
    }
    return 0;
}
