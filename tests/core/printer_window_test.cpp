#include "core/printer_window.h"

#include <gtest/gtest.h>
#include <string>

namespace devctl {
namespace {

class ScriptedWindows : public TopLevelWindows {
  public:
    bool activate(const std::string& title) override {
        events += "activate(" + title + ") ";
        return title == existing;
    }
    void key(char k, bool down) override { events += std::string(1, k) + (down ? "v " : "^ "); }
    void alt(bool down) override { events += down ? "ALTv " : "ALT^ "; }
    std::string existing;
    std::string events;
};

TEST(PrinterStatusWindow, AltCThenAltYForABrotherWindow) {
    ScriptedWindows windows;
    windows.existing = "Brother QL-800";
    VirtualClock clock;
    EXPECT_TRUE(dismissPrinterStatusWindow("Brother QL-800", windows, clock));
    EXPECT_EQ(windows.events, "activate(Brother QL-800) ALTv Cv C^ ALT^ ALTv Yv Y^ ALT^ ");
    EXPECT_EQ(clock.localMs(), 400);
}

TEST(PrinterStatusWindow, NothingHappensOtherwise) {
    for (const char* name : {"", "EPSON TM-T88", "Brother QL-800"}) {
        ScriptedWindows windows; // no window exists
        VirtualClock clock;
        EXPECT_FALSE(dismissPrinterStatusWindow(name, windows, clock)) << name;
        EXPECT_EQ(windows.events.find("ALT"), std::string::npos);
    }
    NoTopLevelWindows none;
    VirtualClock clock;
    EXPECT_FALSE(dismissPrinterStatusWindow("Brother HL", none, clock));
}

} // namespace
} // namespace devctl
