#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace devctl::frontend {

// What the bytes at the front of the receive buffer hold.
struct Frame {
    enum class Kind {
        NeedMore, // an object has begun but is not complete yet
        Garbage,  // `size` bytes before the next '{' that belong to no object: drop them
        Object,   // one complete top-level JSON object of `size` bytes
    };
    Kind kind = Kind::NeedMore;
    std::size_t size = 0;
};

// Finds top-level JSON objects in a byte stream of code page 936 text. The front-end writes one
// object per send without terminator, and TCP delivers them merged or split at any byte, so
// objects are delimited by their braces. Inside strings braces do not count, a backslash escapes
// the next byte, and a double-byte character (lead 0x81..0xFE, trail 0x40..0xFE except 0x7F) is
// one unit: its trail may be 0x5C or a brace and is neither an escape nor a brace. Outside
// strings a JSON text holds ASCII only, so there bytes are read one by one: a stray high byte
// then cannot hide a closing brace and stall every later object.
//
// The framer remembers how far it has scanned the object at the front, so a large object
// arriving in many small reads is scanned once. Call check() with the buffer that starts where
// the last Garbage or Object frame ended; after NeedMore the buffer may only have grown.
class ObjectFramer {
  public:
    Frame check(std::string_view buffer);
    void reset() { *this = ObjectFramer(); }

  private:
    Frame skipGarbage(std::string_view buffer);
    void scanByte(std::string_view buffer);

    std::size_t scanned_ = 0;
    int depth_ = 0;
    bool inString_ = false;
    bool escape_ = false;
};

// Received bytes not yet handed on: complete objects come out in order, an incomplete object
// waits for the next read, bytes between objects are dropped.
class ReceiveBuffer {
  public:
    void append(std::string_view bytes);
    // The next complete object, or nothing when more bytes are needed.
    std::optional<std::string> nextObject();
    // Bytes kept for a later read (the beginning of an incomplete object).
    std::size_t pending() const { return bytes_.size() - start_; }
    // Drops everything kept; returns how many bytes that was.
    std::size_t discard();

  private:
    std::string bytes_;
    std::size_t start_ = 0; // bytes before this are consumed
    ObjectFramer framer_;
};

} // namespace devctl::frontend
