#pragma once

// The machine clearing window's logic (TFRecylce): staff empty the token seller in batches of a
// chosen count, or all of it, while the window's one-second timer follows the seller's busy
// flag. The Qt window shows this state and passes its clicks and timer ticks here.

#include <array>
#include <cstddef>
#include <optional>

namespace devctl::coins {

class TokenSeller;

class ClearingWindow {
  public:
    // The six count buttons; "全部" asks for all the tokens.
    static constexpr std::array<int, 6> kCounts{100, 200, 500, 1000, 2000, 3000};
    static constexpr int kAllCount = 30000;
    // Seconds before a ticked "自动" presses the selected count button again.
    static constexpr int kAutoSeconds = 10;
    // The selection: none, a count button (its index) or "全部".
    static constexpr int kNone = -1;
    static constexpr int kAll = static_cast<int>(kCounts.size());

    // What the "全部" button reads: its caption at show, the one the idle timer gives it, and
    // the two of a running "全部".
    enum class AllCaption { Shown, All, Pause, Stopping };

    explicit ClearingWindow(TokenSeller& seller) : seller_(seller) {}

    // The window timer, once a second.
    void second();
    void pressCount(std::size_t button);
    void pressAll();
    // "完成": true when the window closes (always).
    bool pressFinish();
    void setAuto(bool on) { auto_ = on; }

    int selected() const { return selected_; }
    bool countsEnabled() const { return countsEnabled_; }
    bool finishEnabled() const { return finishEnabled_; }
    // Finish shows green (and takes the focus while the seller is idle).
    bool finishGreen() const { return finishGreen_; }
    AllCaption allCaption() const { return allCaption_; }
    // The auto countdown as shown, or nothing while it is hidden.
    std::optional<int> autoShown() const { return autoShown_; }
    bool autoTicked() const { return auto_; }
    int balance() const;

  private:
    void clearAll();
    void press(int selection);

    TokenSeller& seller_;
    int selected_ = kNone;
    int autoCountdown_ = 0;
    bool auto_ = false;
    // The seller counts as busy at the first second after showing.
    bool wasBusy_ = true;
    bool countsEnabled_ = true;
    bool finishEnabled_ = false;
    bool finishGreen_ = false;
    AllCaption allCaption_ = AllCaption::Shown;
    std::optional<int> autoShown_;
};

} // namespace devctl::coins
