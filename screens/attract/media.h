#pragma once

// What the attract screen shows, Qt-free: the venue's videos s1.mp4 .. s10.mp4 of the media
// folder in a loop, else its slides (pictures whose names hold "s1." .. "s10."), and where the
// three bottom panels lie.

#include <array>
#include <string>
#include <vector>

namespace devctl::attract {

inline constexpr const char* kMediaFolder = "YTJFiles";
inline constexpr int kMaxVideos = 10;

// "<programDir>/YTJFiles"
std::string mediaFolder(const std::string& programDir);

// The full paths of s1.mp4 .. s10.mp4 in `folder` that exist, in that order, without gaps.
std::vector<std::string> videoList(const std::string& folder);

// A picture the screen can show, by its extension (bitmap, icon, metafile, JPEG, PNG).
bool isPictureName(const std::string& name);
// The names of the pictures in `folder`, sorted without regard to case.
std::vector<std::string> pictureNames(const std::string& folder);
// A slide's name holds one of "s1." .. "s10." (case matters, "s1." is no part of "s10.").
bool isSlideName(const std::string& name);
std::vector<std::string> slideList(const std::vector<std::string>& pictures);

// The warning shown when the folder holds no picture.
std::string noPictureWarning(const std::string& folder);

struct PanelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PanelRect&) const = default;
};
// plTicket1..3 along the bottom of a window of outer size w x h.
std::array<PanelRect, 3> panelLayout(int w, int h);

// The position in a list that wraps round: next() steps on and comes back to 0 past the end.
class Cycle {
  public:
    explicit Cycle(int count = 0) : count_(count) {}
    int index() const { return index_; }
    int count() const { return count_; }
    int next() {
        if (++index_ >= count_) {
            index_ = 0;
        }
        return index_;
    }

  private:
    int count_;
    int index_ = 0;
};

} // namespace devctl::attract
