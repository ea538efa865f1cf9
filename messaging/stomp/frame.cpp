/*
 * Writes and parses STOMP 1.2 frames. encodeFrame escapes header names and values, except in
 * CONNECT and CONNECTED, whose headers only lose their line breaks, and it writes content-length
 * from the body itself. FrameReader keeps fed bytes in one buffer. next drops heart-beat line
 * ends, finds the blank line ending the head, parses command and headers, then takes the body
 * either by content-length or up to the first NUL, erasing exactly the bytes it used. A protocol
 * break or an oversize frame sets error_ and empties the buffer, after which feed ignores bytes
 * and next returns nothing.
 */
#include "frame.h"

#include "core/codec.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace devctl::stomp {

namespace {

// The escapes of header names and values: a colon ends a name, a line end a header.
constexpr Escape kHeaderEscapes[] = {{'\n', 'n'}, {'\r', 'r'}, {':', 'c'}};

// The commands of STOMP 1.2; next refuses a frame with any other.
constexpr std::array<std::string_view, 15> kCommands = {
    "CONNECT", "STOMP",  "CONNECTED", "SEND",       "SUBSCRIBE", "UNSUBSCRIBE", "ACK",   "NACK",
    "BEGIN",   "COMMIT", "ABORT",     "DISCONNECT", "MESSAGE",   "RECEIPT",     "ERROR",
};

bool knownCommand(std::string_view command) {
    return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

// These two carry their headers unescaped, both when written and when read.
bool rawHeaders(std::string_view command) {
    return command == "CONNECT" || command == "CONNECTED";
}

// A line without its line end, which may be "\n" or "\r\n".
std::string_view lineOf(std::string_view text) {
    // Only one trailing carriage return is dropped, so "\r\n" and "\n" line ends read alike.
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

// Searches in header order, so a repeated header yields its first value; nullptr when absent.
const std::string* Frame::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Appends without replacing, so a name given twice is written twice and header() finds the first.
Frame& Frame::with(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::string escapeHeader(std::string_view text) {
    return escaped(text, kHeaderEscapes);
}

std::optional<std::string> unescapeHeader(std::string_view text) {
    return unescaped(text, kHeaderEscapes);
}

// Drops every carriage return and line feed and keeps every other byte unchanged.
std::string rawHeader(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

std::string encodeFrame(const Frame& frame) {
    const bool raw = rawHeaders(frame.command);
    std::string out = frame.command + "\n";
    for (const auto& [name, value] : frame.headers) {
        const std::string written = raw ? rawHeader(name) : escapeHeader(name);
        // A caller's own content-length is left out whatever its value, so the length written
        // always matches the body.
        if (written == "content-length") {
            continue; // written below from the body itself
        }
        out += written;
        out += ':';
        out += raw ? rawHeader(value) : escapeHeader(value);
        out += '\n';
    }
    // An empty body gets no content-length; the reader then ends it at the first NUL, which is the
    // one written here.
    if (!frame.body.empty()) {
        out += "content-length:" + std::to_string(frame.body.size()) + "\n";
    }
    out += '\n';
    out += frame.body;
    out += '\0';
    return out;
}

// After an error incoming bytes are dropped, so the buffer stays empty.
void FrameReader::feed(std::string_view bytes) {
    if (error_.empty()) {
        buffer_.append(bytes);
    }
}

void FrameReader::fail(std::string reason) {
    error_ = std::move(reason);
    buffer_.clear();
}

// Counts each "\n" or "\r\n" at the start of the buffer as one heart-beat and erases them all at
// once. A lone "\r" at the end stays until its "\n" arrives.
void FrameReader::skipHeartbeats() {
    std::size_t at = 0;
    for (;;) {
        if (at < buffer_.size() && buffer_[at] == '\n') {
            ++at;
        } else if (at + 1 < buffer_.size() && buffer_[at] == '\r' && buffer_[at + 1] == '\n') {
            at += 2;
        } else {
            break;
        }
        ++heartbeats_;
    }
    buffer_.erase(0, at);
}

std::optional<Frame> FrameReader::next() {
    if (!error_.empty()) {
        return std::nullopt;
    }
    skipHeartbeats();
    const std::string_view data = buffer_;
    // The head ends at the first blank line, written "\n\n" or "\n\r\n", whichever comes first.
    // Example: "SEND\r\nx:1\r\n\r\nbody" has no "\n\n"; "\n\r\n" is found at 10, the last header's
    // line feed, and the body starts at 13.
    const std::size_t headEnd = data.find("\n\n") == std::string_view::npos
                                    ? data.find("\n\r\n")
                                    : std::min(data.find("\n\n"), data.find("\n\r\n"));
    if (headEnd == std::string_view::npos) {
        // Before a blank line arrives, the buffer may grow only up to the limit before the head is
        // refused.
        if (data.size() > max_) {
            fail("STOMP frame head of more than " + std::to_string(max_) + " bytes");
        }
        return std::nullopt;
    }
    // The body starts 2 bytes past a "\n\n" and 3 past a "\n\r\n".
    const std::size_t bodyStart = headEnd + (data[headEnd + 1] == '\n' ? 2 : 3);
    if (bodyStart > max_) {
        fail("STOMP frame head of more than " + std::to_string(max_) + " bytes");
        return std::nullopt;
    }
    Frame frame;
    // The head keeps the last header's line feed, so every line below ends in one and the find
    // calls always succeed.
    std::string_view head = data.substr(0, headEnd + 1);
    const std::size_t commandEnd = head.find('\n');
    frame.command = std::string(lineOf(head.substr(0, commandEnd)));
    if (!knownCommand(frame.command)) {
        fail("STOMP frame with an unknown command \"" + frame.command.substr(0, 40) + "\"");
        return std::nullopt;
    }
    const bool raw = rawHeaders(frame.command);
    // Each line is split at its first colon, so a value may itself hold colons.
    for (std::size_t at = commandEnd + 1; at < head.size();) {
        const std::size_t end = head.find('\n', at);
        const std::string_view line = lineOf(head.substr(at, end - at));
        at = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fail("STOMP header without a colon in a " + frame.command + " frame");
            return std::nullopt;
        }
        // Raw names and values are copied as they are. The others must unescape, and an escape the
        // protocol does not define refuses the stream.
        auto name = raw ? std::optional<std::string>(line.substr(0, colon))
                        : unescapeHeader(line.substr(0, colon));
        auto value = raw ? std::optional<std::string>(line.substr(colon + 1))
                         : unescapeHeader(line.substr(colon + 1));
        if (!name || !value) {
            fail("STOMP header with an undefined escape in a " + frame.command + " frame");
            return std::nullopt;
        }
        frame.headers.emplace_back(std::move(*name), std::move(*value));
    }
    std::size_t frameEnd = 0;
    // With a content-length the body may hold NULs, and a NUL must follow exactly size bytes
    // later. Example: bodyStart 13 and length 5 need 19 buffered bytes and a NUL at 18.
    if (const std::string* length = frame.header("content-length")) {
        std::size_t size = 0;
        const auto [end, ec] =
            std::from_chars(length->data(), length->data() + length->size(), size);
        // The whole header must be digits: "12a", "" and "-1" are all refused.
        if (ec != std::errc() || end != length->data() + length->size() || length->empty()) {
            fail("STOMP content-length \"" + length->substr(0, 40) + "\" is not a number");
            return std::nullopt;
        }
        // bodyStart is at most max_ here, so the subtraction cannot wrap, and an oversize length
        // is refused before its bytes arrive.
        if (size > max_ - bodyStart) {
            fail("STOMP frame of " + *length + " body bytes over the limit of " +
                 std::to_string(max_) + " bytes");
            return std::nullopt;
        }
        if (data.size() < bodyStart + size + 1) {
            return std::nullopt;
        }
        if (data[bodyStart + size] != '\0') {
            fail("STOMP frame body not ended by NUL after its content-length");
            return std::nullopt;
        }
        frameEnd = bodyStart + size;
    } else {
        // Without a content-length the body runs to the first NUL after the head.
        frameEnd = data.find('\0', bodyStart);
        if (frameEnd == std::string_view::npos) {
            if (data.size() > max_) {
                fail("STOMP frame of more than " + std::to_string(max_) + " bytes");
            }
            return std::nullopt;
        }
        if (frameEnd > max_) {
            fail("STOMP frame of more than " + std::to_string(max_) + " bytes");
            return std::nullopt;
        }
    }
    frame.body = std::string(data.substr(bodyStart, frameEnd - bodyStart));
    // Erases the frame and its NUL and leaves the following bytes for the next call.
    buffer_.erase(0, frameEnd + 1);
    return frame;
}

} // namespace devctl::stomp
