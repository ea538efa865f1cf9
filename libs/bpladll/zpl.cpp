#include "zpl.h"

#include "libs/hex/hex.h"
#include "libs/printer_common/fields.h"

#include <optional>

namespace devctl::zpl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

} // namespace

std::string graphicField(int x, int y, const raster::Bitmap& b) {
    const int rowBytes = (b.width + 7) / 8;
    const int total = rowBytes * b.height;
    std::string out = "^FO" + std::to_string(x) + "," + std::to_string(y) + "^GFA," +
                      std::to_string(total) + "," + std::to_string(total) + "," +
                      std::to_string(rowBytes) + ",";
    out.reserve(out.size() + static_cast<std::size_t>(total) * 2 + 4);
    for (int row = 0; row < b.height; ++row) {
        for (int i = 0; i < rowBytes; ++i) {
            unsigned v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int px = i * 8 + bit;
                if (px < b.width && b.at(px, row)) {
                    v |= 0x80U >> bit;
                }
            }
            out += kHex[v >> 4];
            out += kHex[v & 0x0F];
        }
    }
    out += "^FS\n";
    return out;
}

std::vector<Label> Parser::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Label> printed;
    while (true) {
        const std::size_t start = buffer_.find_first_of("^~");
        if (start == std::string::npos) {
            buffer_.clear();
            break;
        }
        // A command runs to the next ^ or ~; the last one waits for more bytes, but for the label
        // end, which nothing follows.
        std::size_t next = buffer_.find_first_of("^~", start + 1);
        if (next == std::string::npos && buffer_.compare(start, 3, "^XZ") == 0) {
            next = start + 3;
        }
        if (next == std::string::npos || next - start < 3) {
            if (next != std::string::npos) {
                ++unknown_;
                buffer_.erase(0, next);
                continue;
            }
            buffer_.erase(0, start);
            // Nothing ends an oversized command but its next caret; without one it is garbage.
            if (buffer_.size() > static_cast<std::size_t>(raster::kMaxPixels / 4 + 4096)) {
                ++unknown_;
                buffer_.clear();
            }
            break;
        }
        std::string_view cmd(buffer_.data() + start, next - start);
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) {
            cmd.remove_suffix(1);
        }
        if (cmd.size() < 3) {
            ++unknown_;
        } else {
            command(cmd.substr(0, 3), cmd.substr(3), printed);
        }
        buffer_.erase(0, next);
    }
    return printed;
}

void Parser::command(std::string_view name, std::string_view params, std::vector<Label>& printed) {
    const std::optional<std::vector<long>> v = printfields::numbers(params);
    const bool one = v && v->size() == 1;
    const bool two = v && v->size() == 2;
    if (name == "^XA") {
        // The tilde commands came before the label and stay with it.
        Label next;
        next.tearOff = label_.tearOff;
        next.darkness = label_.darkness;
        label_ = std::move(next);
    } else if (name == "^XZ") {
        printed.push_back(label_);
    } else if (name == "~TA" && one) {
        label_.tearOff = static_cast<int>((*v)[0]);
    } else if (name == "~SD" && one) {
        label_.darkness = static_cast<int>((*v)[0]);
    } else if (name == "^LH" && two) {
        label_.homeX = static_cast<int>((*v)[0]);
        label_.homeY = static_cast<int>((*v)[1]);
    } else if (name == "^LL" && one) {
        label_.length = static_cast<int>((*v)[0]);
    } else if (name == "^PW" && one) {
        label_.width = static_cast<int>((*v)[0]);
    } else if (name == "^PQ" && v && !v->empty()) {
        label_.copies = static_cast<int>((*v)[0]);
    } else if (name == "^FO" && two) {
        fieldX_ = static_cast<int>((*v)[0]);
        fieldY_ = static_cast<int>((*v)[1]);
    } else if (name == "^GF") {
        graphic(params);
    } else if (name == "^FS") {
        fieldX_ = 0;
        fieldY_ = 0;
    } else if (name == "^MT" || name == "^PM" || name == "^PR" || name == "^MN" || name == "^MM" ||
               name == "^PO") {
        label_.settings += std::string(name) + std::string(params);
    } else {
        ++unknown_;
    }
}

void Parser::graphic(std::string_view params) {
    // A,<bytes>,<bytes>,<row bytes>,<hex>
    std::size_t pos = 0;
    for (int i = 0; i < 4 && pos != std::string_view::npos; ++i) {
        pos = params.find(',', pos == 0 ? 0 : pos + 1);
    }
    const std::optional<std::vector<long>> v =
        pos == std::string_view::npos || params.substr(0, 2) != "A,"
            ? std::nullopt
            : printfields::numbers(params.substr(2, pos - 2));
    const std::string_view hex = pos == std::string_view::npos ? "" : params.substr(pos + 1);
    if (!v || v->size() != 3 || (*v)[2] <= 0 || (*v)[0] <= 0 || (*v)[0] % (*v)[2] != 0 ||
        (*v)[0] * 8 > raster::kMaxPixels || hex.size() != static_cast<std::size_t>((*v)[0]) * 2) {
        ++unknown_;
        return;
    }
    const auto rowBytes = static_cast<int>((*v)[2]);
    const auto rows = static_cast<int>((*v)[0] / rowBytes);
    raster::Graphic g{label_.homeX + fieldX_, label_.homeY + fieldY_,
                      raster::Bitmap::blank(rowBytes * 8, rows)};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            ++unknown_;
            return;
        }
        const int byte = hi << 4 | lo;
        const auto index = static_cast<int>(i / 2);
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte & (0x80 >> bit)) != 0) {
                g.bitmap.set((index % rowBytes) * 8 + bit, index / rowBytes);
            }
        }
    }
    label_.graphics.push_back(std::move(g));
}

} // namespace devctl::zpl
