#include "receive_buffer.h"

namespace devctl::frontend {

namespace {

bool isLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

bool isTrailByte(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Length of the character at `at` inside a string: 2 for a double-byte character, 1 otherwise,
// 0 when a lead byte ends the buffer and its trail has not arrived yet.
std::size_t charLength(std::string_view buffer, std::size_t at) {
    if (!isLeadByte(static_cast<unsigned char>(buffer[at]))) {
        return 1;
    }
    if (at + 1 >= buffer.size()) {
        return 0;
    }
    return isTrailByte(static_cast<unsigned char>(buffer[at + 1])) ? 2 : 1;
}

} // namespace

Frame ObjectFramer::skipGarbage(std::string_view buffer) {
    const std::size_t brace = buffer.find('{');
    return Frame{Frame::Kind::Garbage, brace == std::string_view::npos ? buffer.size() : brace};
}

Frame ObjectFramer::check(std::string_view buffer) {
    if (scanned_ == 0) {
        if (buffer.empty()) {
            return Frame{};
        }
        if (buffer[0] != '{') {
            return skipGarbage(buffer);
        }
    }
    while (scanned_ < buffer.size()) {
        const char c = buffer[scanned_];
        if (inString_) {
            const std::size_t length = charLength(buffer, scanned_);
            if (length == 0) {
                return Frame{};
            }
            if (escape_) {
                escape_ = false;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                inString_ = false;
            }
            scanned_ += length;
            continue;
        }
        ++scanned_;
        if (c == '"') {
            inString_ = true;
        } else if (c == '{') {
            ++depth_;
        } else if (c == '}' && --depth_ == 0) {
            const Frame object{Frame::Kind::Object, scanned_};
            reset();
            return object;
        }
    }
    return Frame{};
}

void ReceiveBuffer::append(std::string_view bytes) {
    bytes_.append(bytes);
}

std::optional<std::string> ReceiveBuffer::nextObject() {
    for (;;) {
        const std::string_view rest = std::string_view(bytes_).substr(start_);
        const Frame frame = framer_.check(rest);
        if (frame.kind == Frame::Kind::NeedMore) {
            // Consumed bytes are removed once per drain, not once per object.
            bytes_.erase(0, start_);
            start_ = 0;
            return std::nullopt;
        }
        start_ += frame.size;
        if (frame.kind == Frame::Kind::Object) {
            return std::string(rest.substr(0, frame.size));
        }
    }
}

std::size_t ReceiveBuffer::discard() {
    const std::size_t dropped = pending();
    bytes_.clear();
    start_ = 0;
    framer_.reset();
    return dropped;
}

} // namespace devctl::frontend
