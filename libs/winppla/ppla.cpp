#include "ppla.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace devctl::ppla {

namespace {

// A line this long without its end is garbage; it is dropped in pieces of this size.
constexpr std::size_t kMaxLine = 4096;
// Rounds a / b to nearest, halves up, for non-negative values: a = 203, b = 100 gives (406 + 100)
// / 200 = 2.
int roundedDiv(long a, long b) {
    return static_cast<int>((2 * a + b) / (2 * b));
}

// Zero-pads to at least width characters; a longer number is not cut, so 12345 in a width of 4
// stays five digits.
std::string digits(int value, int width) {
    std::string s = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))),
                       '0') +
           s;
}

// The whole text as a non-negative decimal number; nothing otherwise.
std::optional<int> number(std::string_view text) {
    int v = 0;
    // Signs are refused up front since from_chars would take a minus; an out-of-range value or
    // trailing characters also give nothing.
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

} // namespace

int toDots(int value, Unit unit) {
    return unit == Unit::Inch ? roundedDiv(static_cast<long>(value) * kDotsPerInch, 100)
                              : roundedDiv(static_cast<long>(value) * kDotsPerInch, 254);
}

// 203 dots, one inch, give 254.
int dotsToTenthMm(int dots) {
    return roundedDiv(static_cast<long>(dots) * 254, kDotsPerInch);
}

// Spaces and control bytes are excluded, so a name never holds the CR, LF or STX that would end or
// split its command line.
bool validName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxName &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::string unitCommand(Unit unit) {
    return {kStx, unit == Unit::Inch ? 'n' : 'm', '\r'};
}

// The BMP follows the CR directly; the reader takes its length from the BMP header.
std::string downloadCommand(char module, const std::string& name, const raster::Bitmap& b) {
    return std::string{kStx, 'I', module, 'b'} + name + '\r' + raster::bmpBytes(b);
}

std::string deleteCommand(char module, const std::string& name) {
    return std::string{kStx, 'x', module, 'G'} + name + '\r';
}

std::string clearModuleCommand(char module) {
    return {kStx, 'q', module, '\r'};
}

std::string clearMemoryCommand() {
    return {kStx, 'Q', '\r'};
}

std::string formatCommands(const Format& f) {
    std::string out{kStx, 'L', '\r'};
    // One command a line: its letters, then its digits.
    auto line = [&out](std::string_view letters, int value, int width) {
        out += letters;
        out += digits(value, width);
        out += '\r';
    };
    out += f.unit == Unit::Inch ? "n\r" : "m\r";
    // Dot width and height go out as one digit each: 1 and 1 give D11.
    line("D", f.dotWidth * 10 + f.dotHeight, 2);
    line("H", f.heat, 2);
    // Every record is written with magnification 1 by 1, row before column, four digits each.
    for (const Record& r : f.records) {
        out += "1Y11000";
        out += digits(r.row, 4);
        out += digits(r.column, 4);
        out += r.name;
        out += '\r';
    }
    // An amount of 1 is the reader's default, so it is left out.
    if (f.amount > 1) {
        line("^", f.amount, 2);
    }
    line("Q", f.copies, 4);
    out += "E\r";
    return out;
}

// Bytes of an incomplete line or download stay in buffer_ for the next call; only events completed
// by this chunk are returned.
std::vector<Parser::Event> Parser::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Event> events;
    while (step(events)) {
    }
    return events;
}

bool Parser::step(std::vector<Event>& events) {
    if (downloading_) {
        return download(events);
    }
    // CR and LF each end a line, so a CR LF pair leaves an empty line that command skips.
    const std::size_t end = buffer_.find_first_of("\r\n");
    // A line exactly kMaxLine long is still taken. Otherwise the front kMaxLine bytes go as one
    // unknown line: 10000 bytes without an end drop 4096 twice and leave 1808 waiting.
    if (end == std::string::npos || end > kMaxLine) {
        if (buffer_.size() <= kMaxLine) {
            return false;
        }
        ++unknown_;
        buffer_.erase(0, kMaxLine);
        return true;
    }
    const std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    command(line, events);
    return true;
}

bool Parser::download(std::vector<Event>& events) {
    if (buffer_.size() < raster::kBmpLengthHeader) {
        return false;
    }
    const std::optional<std::size_t> length = raster::bmpLength(buffer_);
    if (!length) {
        // Without a length the data cannot be told from commands: read on as lines.
        ++unknown_;
        downloading_ = false;
        return true;
    }
    if (buffer_.size() < *length) {
        return false;
    }
    // readBmp also refuses compression and sides over 20000, so a file with a valid length can
    // still fail; its bytes are dropped either way.
    std::optional<raster::Bitmap> b = raster::readBmp(std::string_view(buffer_).substr(0, *length));
    buffer_.erase(0, *length);
    downloading_ = false;
    if (!b) {
        ++unknown_;
        return true;
    }
    // Replaces any graphic already kept under that name; the module byte is not kept.
    graphics_[downloadName_] = std::move(*b);
    events.push_back({Event::Downloaded, downloadName_, {}});
    return true;
}

void Parser::command(std::string_view line, std::vector<Event>& events) {
    if (line.empty()) {
        return;
    }
    // STX lines are system commands even inside a format, so <STX>L there restarts the label; a
    // lone STX is counted unknown.
    if (line[0] == kStx && line.size() >= 2) {
        systemCommand(line.substr(1));
    } else if (inFormat_) {
        formatCommand(line, events);
    } else {
        ++unknown_;
    }
}

void Parser::systemCommand(std::string_view line) {
    const char c = line[0];
    const std::string_view rest = line.substr(1);
    // Sets the unit that later <STX>L formats start with.
    if ((c == 'n' || c == 'm') && rest.empty()) {
        unit_ = c == 'n' ? Unit::Inch : Unit::Metric;
    } else if (c == 'L' && rest.empty()) {
        inFormat_ = true;
        label_ = Label{};
        label_.unit = unit_;
    } else if (c == 'I' && rest.size() >= 3 && rest[1] == 'b' && validName(rest.substr(2))) {
        downloading_ = true;
        downloadName_ = rest.substr(2);
    } else if (c == 'x' && rest.size() >= 3 && rest[1] == 'G' && validName(rest.substr(2))) {
        graphics_.erase(std::string(rest.substr(2)));
    } else if (c == 'q' && rest.size() == 1) {
        graphics_.clear(); // graphics are kept by name, whatever their module
    } else if (c == 'Q' && rest.empty()) {
        graphics_.clear();
    } else {
        ++unknown_;
    }
}

void Parser::formatCommand(std::string_view line, std::vector<Event>& events) {
    const char c = line[0];
    const std::string_view rest = line.substr(1);
    // The number formed by everything after the command letter, shared by D, H, ^ and Q.
    const std::optional<int> v = number(rest);
    if ((c == 'n' || c == 'm') && rest.empty()) {
        label_.unit = c == 'n' ? Unit::Inch : Unit::Metric;
    } else if (c == 'D' && rest.size() == 2 && v && rest[0] != '0' && rest[1] != '0') {
        label_.dotWidth = rest[0] - '0';
        label_.dotHeight = rest[1] - '0';
    } else if (c == 'H' && rest.size() == 2 && v && *v <= 30) {
        label_.heat = *v;
    } else if (c == '^' && rest.size() == 2 && v && *v > 0) {
        label_.amount = *v;
    } else if (c == 'Q' && rest.size() == 4 && v && *v > 0) {
        label_.copies = *v;
    } else if (c == 'E' && rest.empty()) {
        // The finished label is moved into the event and label_ reset for the next format.
        inFormat_ = false;
        events.push_back({Event::Printed, {}, std::move(label_)});
        label_ = Label{};
    } else if (c == '1' && line.size() > 15 && line[1] == 'Y' && line[2] >= '1' && line[2] <= '9' &&
               line[3] >= '1' && line[3] <= '9' && line.substr(4, 3) == "000" &&
               number(line.substr(7, 4)) && number(line.substr(11, 4)) &&
               graphics_.count(std::string(line.substr(15))) != 0) {
        const raster::Bitmap& b = graphics_.at(std::string(line.substr(15)));
        // Sides stay within int since readBmp keeps each at most 20000 and the factors at most 9;
        // the area is checked in long.
        const int w = b.width * (line[2] - '0');
        const int h = b.height * (line[3] - '0');
        if (static_cast<long>(w) * h > raster::kMaxPixels) {
            ++unknown_;
            return;
        }
        // Column (characters 11-14) gives x and row (7-10) gives y, in the label's current unit:
        // row 0100 in inches puts the graphic at y = 203. Unmagnified graphics are copied as they
        // are.
        label_.graphics.push_back({toDots(*number(line.substr(11, 4)), label_.unit),
                                   toDots(*number(line.substr(7, 4)), label_.unit),
                                   w == b.width && h == b.height ? b : raster::scaled(b, w, h)});
    } else {
        ++unknown_;
    }
}

} // namespace devctl::ppla
