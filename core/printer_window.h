#pragma once

#include "core/clock.h"

#include <string>

namespace devctl {

// Top-level windows of other programs, found by title and driven with key strokes. Some
// Brother printer drivers open a status window after every job that has to be dismissed.
class TopLevelWindows {
  public:
    virtual ~TopLevelWindows() = default;
    // Brings the window with this exact title to the front; false when there is none.
    virtual bool activate(const std::string& title) = 0;
    virtual void key(char key, bool down) = 0;
    virtual void alt(bool down) = 0;
};

// On Linux CUPS opens no such window, so there is never one to find.
class NoTopLevelWindows final : public TopLevelWindows {
  public:
    bool activate(const std::string&) override { return false; }
    void key(char, bool) override {}
    void alt(bool) override {}
};

// Dismisses the status window of a Brother printer named `printerName` with Alt+C, then Alt+Y.
// Returns true when a window was found.
bool dismissPrinterStatusWindow(const std::string& printerName, TopLevelWindows& windows,
                                Clock& clock);

} // namespace devctl
