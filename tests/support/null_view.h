#pragma once

// The controller's window as the tests without a window see it: it keeps the setup values, the
// title bar's labels and lblStatus, and does nothing else.

#include "app/controller.h"

#include <string>
#include <vector>

namespace devctl::test {

class NullView : public ControllerView {
  public:
    void applyCaptions() override {}
    void setTitleText(const std::string&) override {}
    void setStartCaption(const std::string&) override {}
    std::vector<std::string> installedPrinters() override { return {}; }
    void showPrinters(const std::vector<std::string>&) override {}
    SetupValues setupValues() const override { return values; }
    void showSetupValues(const SetupValues& v) override { values = v; }
    void showStatusLabels(const StatusLabels& l) override { labels = l; }
    void showTitleColours(bool) override {}
    void showAttract() override {}
    void startTimer() override {}
    void setLblStatus(const std::string& text) override { lblStatus = text; }
    SetupValues values;
    StatusLabels labels;
    std::string lblStatus;
};

} // namespace devctl::test
