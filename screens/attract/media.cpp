/*
 * Builds the attract screen's media lists from a folder on disk. Videos are found by fixed file
 * names in number order. Pictures are found by extension and sorted without regard to case, and
 * slides are the pictures that carry an "s<n>." mark. The filesystem calls take an error_code, so
 * a missing folder gives empty lists instead of an exception. panelLayout places the three bottom
 * panels from the window size alone.
 */
#include "media.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace devctl::attract {

namespace {

namespace fs = std::filesystem;

// Each bottom panel is this many pixels tall, whatever the window's height.
constexpr int kPanelHeight = 320;

// "s<n>" for n = 1 .. 10: the stem of the n-th video and the mark of a slide.
std::string stem(int n) {
    std::string s = "s";
    s += std::to_string(n);
    return s;
}
// The space in pixels between panels, and between the panels and the window edges.
constexpr int kPanelGap = 10;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::string mediaFolder(const std::string& programDir) {
    return programDir + "/" + kMediaFolder;
}

std::vector<std::string> videoList(const std::string& folder) {
    std::vector<std::string> videos;
    for (int n = 1; n <= kMaxVideos; ++n) {
        std::string path = folder;
        path += '/';
        path += stem(n);
        path += ".mp4";
        std::error_code ec;
        // A missing number is skipped, not padded: if only s1.mp4 and s3.mp4 exist, the list holds
        // those two paths.
        if (fs::is_regular_file(path, ec)) {
            videos.push_back(path);
        }
    }
    return videos;
}

bool isPictureName(const std::string& name) {
    // The extension includes its dot and is lowercased, so "A.JPG" matches ".jpg". A name with no
    // extension yields an empty string and returns false.
    const std::string ext = lower(fs::path(name).extension().string());
    for (const char* e : {".bmp", ".ico", ".emf", ".wmf", ".jpg", ".jpeg", ".png"}) {
        if (ext == e) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> pictureNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error opening or stepping through the folder ends the scan, keeping the names found so
    // far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && isPictureName(name)) {
            names.push_back(name);
        }
    }
    // The comparison uses lowercased copies, so "a.png" sorts before "B.png".
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return names;
}

bool isSlideName(const std::string& name) {
    for (int n = 1; n <= kMaxVideos; ++n) {
        std::string mark = stem(n);
        mark += '.';
        // The dot keeps "s1." from matching "s10.png". The mark may sit anywhere in the name, so
        // "xs2.jpg" counts.
        if (name.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> slideList(const std::vector<std::string>& pictures) {
    std::vector<std::string> slides;
    std::copy_if(pictures.begin(), pictures.end(), std::back_inserter(slides), isSlideName);
    return slides;
}

std::string noPictureWarning(const std::string& folder) {
    return folder + "\r\nThe specified folder does not contain any supported image file.";
}

std::array<PanelRect, 3> panelLayout(int w, int h) {
    // For w = 1394: (1394 - 10) / 3 - 10 = 451. The lefts are 10, 471 and 932. For h = 761 the top
    // is 761 - 320 - 10 = 431.
    const int width = (w - kPanelGap) / 3 - kPanelGap;
    std::array<PanelRect, 3> panels;
    int left = kPanelGap;
    for (PanelRect& p : panels) {
        p = {left, h - kPanelHeight - kPanelGap, width, kPanelHeight};
        left += width + kPanelGap;
    }
    return panels;
}

} // namespace devctl::attract
