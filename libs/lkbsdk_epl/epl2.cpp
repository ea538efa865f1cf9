#include "epl2.h"

#include "libs/printer_common/fields.h"

namespace devctl::epl2 {

namespace {

// A graphic larger than a whole label of the widest EPL2 printer is not a graphic.
constexpr long kMaxGraphicBytes = 1L << 20;

} // namespace

std::string graphicCommand(int x, int y, const raster::Bitmap& b) {
    const int bytes = (b.width + 7) / 8;
    std::string out = "GW" + std::to_string(x) + "," + std::to_string(y) + "," +
                      std::to_string(bytes) + "," + std::to_string(b.height) + ",";
    for (int row = 0; row < b.height; ++row) {
        for (int i = 0; i < bytes; ++i) {
            unsigned char v = 0xFF;
            for (int bit = 0; bit < 8; ++bit) {
                const int x0 = i * 8 + bit;
                if (x0 < b.width && b.at(x0, row)) {
                    v = static_cast<unsigned char>(v & ~(0x80 >> bit));
                }
            }
            out += static_cast<char>(v);
        }
    }
    out += '\n';
    return out;
}

std::vector<Parser::Event> Parser::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Event> events;
    while (step(events)) {
    }
    return events;
}

bool Parser::step(std::vector<Event>& events) {
    const std::size_t nl = buffer_.find('\n');
    if (buffer_.compare(0, 2, "GW") == 0) {
        // The header is text up to the fourth comma; the data that follows is binary.
        std::size_t pos = 0;
        for (int i = 0; i < 4 && pos != std::string::npos; ++i) {
            pos = buffer_.find(',', pos == 0 ? 2 : pos + 1);
        }
        if (pos == std::string::npos || (nl != std::string::npos && nl < pos)) {
            if (nl == std::string::npos) {
                return false;
            }
            ++unknown_;
            buffer_.erase(0, nl + 1);
            return true;
        }
        const std::optional<std::vector<long>> v =
            printfields::numbers(std::string_view(buffer_).substr(2, pos - 2));
        if (!v || (*v)[2] <= 0 || (*v)[3] <= 0 || (*v)[2] > kMaxGraphicBytes ||
            (*v)[3] > kMaxGraphicBytes || (*v)[2] * (*v)[3] > kMaxGraphicBytes) {
            ++unknown_;
            buffer_.erase(0, pos + 1);
            return true;
        }
        const auto width = static_cast<std::size_t>((*v)[2]);
        const auto rows = static_cast<std::size_t>((*v)[3]);
        const std::size_t end = pos + 1 + width * rows;
        if (buffer_.size() < end) {
            return false;
        }
        raster::Graphic g{
            static_cast<int>((*v)[0]), static_cast<int>((*v)[1]),
            raster::Bitmap::blank(static_cast<int>(width * 8), static_cast<int>(rows))};
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t i = 0; i < width * 8; ++i) {
                const auto byte = static_cast<unsigned char>(buffer_[pos + 1 + r * width + i / 8]);
                if ((byte & (0x80 >> (i % 8))) == 0) {
                    g.bitmap.set(static_cast<int>(i), static_cast<int>(r));
                }
            }
        }
        label_.graphics.push_back(std::move(g));
        // The line feed after the data belongs to the command.
        buffer_.erase(0, buffer_.size() > end && buffer_[end] == '\n' ? end + 1 : end);
        return true;
    }
    if (nl == std::string::npos) {
        return false;
    }
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    command(line, events);
    return true;
}

void Parser::command(const std::string& line, std::vector<Event>& events) {
    if (line.empty()) {
        return;
    }
    const std::string_view rest = std::string_view(line).substr(1);
    const std::optional<std::vector<long>> v = printfields::numbers(rest);
    auto first = [&v] {
        return static_cast<int>((*v)[0]);
    };
    if (line == "N") {
        label_.graphics.clear();
    } else if (line == "^ee") {
        events.push_back({Event::StatusAsked, {}});
    } else if (line == "ZT" || line == "ZB") {
        label_.bottomFirst = line == "ZB";
    } else if (line[0] == 'q' && v) {
        label_.width = first();
    } else if (line[0] == 'Q' && !rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::optional<std::vector<long>> len = printfields::numbers(rest.substr(0, comma));
        if (!len) {
            ++unknown_;
            return;
        }
        label_.length = static_cast<int>((*len)[0]);
        label_.blackMark = comma != std::string_view::npos && rest.substr(comma + 1, 1) == "B";
    } else if (line[0] == 'D' && v) {
        label_.density = first();
    } else if (line[0] == 'S' && v) {
        label_.speed = first();
    } else if (line[0] == 'P' && v) {
        label_.copies = first();
        events.push_back({Event::Printed, label_});
    } else {
        ++unknown_;
    }
}

} // namespace devctl::epl2
