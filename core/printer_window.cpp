#include "printer_window.h"

namespace devctl {

bool dismissPrinterStatusWindow(const std::string& printerName, TopLevelWindows& windows,
                                Clock& clock) {
    if (printerName.find("Brother") == std::string::npos || !windows.activate(printerName)) {
        return false;
    }
    for (char k : {'C', 'Y'}) {
        windows.alt(true);
        clock.sleepMs(100);
        windows.key(k, true);
        clock.sleepMs(100);
        windows.key(k, false);
        windows.alt(false);
    }
    return true;
}

} // namespace devctl
