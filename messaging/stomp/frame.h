#pragma once

// STOMP 1.2 frames: one writer and one reader shared by devctl's client, the loopback peer of
// the tests and the demo, and the fuzz target. Qt-free; bytes are std::string.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devctl::stomp {

struct Frame {
    std::string command;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first entry of a repeated header counts, as the protocol says.
    const std::string* header(std::string_view name) const;
    Frame& with(std::string name, std::string value);
};

// Header names and values: backslash, line feed, carriage return and colon as \\, \n, \r, \c.
std::string escapeHeader(std::string_view text);
// Nullopt for an escape the protocol does not define.
std::optional<std::string> unescapeHeader(std::string_view text);

// A header name or value as CONNECT and CONNECTED carry it, raw: without line breaks, which
// would end the header there (a login with a line break would add a header of its own).
std::string rawHeader(std::string_view text);

// The frame's bytes: command, headers (escaped except in CONNECT and CONNECTED, which the
// protocol leaves raw for older peers, so line breaks are left out of them), a content-length
// when there is a body, the body and NUL.
std::string encodeFrame(const Frame& frame);

// Cuts a byte stream into frames. Line ends between frames are heart-beats. A frame longer than
// the limit is refused before its body is kept, and so is anything that breaks the protocol:
// after an error the stream cannot be trusted and the reader gives nothing more.
class FrameReader {
  public:
    explicit FrameReader(std::size_t maxFrameBytes) : max_(maxFrameBytes) {}

    void feed(std::string_view bytes);
    // The next whole frame, or nullopt when more bytes are needed or after an error.
    std::optional<Frame> next();
    // The reason the stream was refused; empty while it is sound.
    const std::string& error() const { return error_; }
    // Heart-beats (line ends between frames) seen so far.
    std::size_t heartbeats() const { return heartbeats_; }

  private:
    void fail(std::string reason);
    void skipHeartbeats();

    std::size_t max_;
    std::string buffer_;
    std::string error_;
    std::size_t heartbeats_ = 0;
};

} // namespace devctl::stomp
