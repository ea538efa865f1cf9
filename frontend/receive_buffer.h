#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace devctl::frontend {

// The longest object taken: front-end messages are a few hundred bytes.
inline constexpr std::size_t kMaxObjectBytes = 64 * 1024;
// How deep values may nest, the object itself counting as one level. Messages are flat objects
// of strings and integers; a nested value is kept as its JSON text, and turning it back into
// text recurses once per level, so depth is refused before an object is parsed.
inline constexpr std::size_t kMaxNesting = 8;

// Why an object is dropped instead of handed on.
enum class Drop {
    CutShort, // the bytes that follow cannot continue it as JSON: its sender broke off a write
    TimedOut, // no further byte came for a while
    TooDeep,  // a value nests deeper than kMaxNesting (whatever else is wrong with it)
    TooLarge, // the object grew past kMaxObjectBytes
};

// The words of the error-log line of a dropped object.
const char* dropText(Drop why);

// What the bytes at the front of the receive buffer hold.
struct Frame {
    enum class Kind {
        NeedMore, // an object has begun but is not complete yet
        Garbage,  // `size` bytes before the next '{' that belong to no object: drop them
        Object,   // one complete top-level JSON object of `size` bytes
        Dropped,  // `size` bytes of an object that is given up for the reason `why`
    };
    Kind kind = Kind::NeedMore;
    std::size_t size = 0;
    Drop why = Drop::CutShort;
};

// Finds top-level JSON objects in a byte stream of code page 936 text. The front-end writes one
// object per send without terminator, and TCP delivers them merged or split at any byte, so
// objects are delimited by their braces. Inside strings braces do not count, a backslash escapes
// the next byte, and a double-byte character (lead 0x81..0xFE, trail 0x40..0xFE except 0x7F) is
// one unit: its trail may be 0x5C or a brace and is neither an escape nor a brace. Outside
// strings a JSON text holds ASCII only, so there bytes are read one by one: a stray high byte
// then cannot hide a closing brace and stall every later object.
//
// The object is followed through the JSON grammar as it arrives. A write cut short leaves an
// object that will never close; the next object then starts where the unfinished one cannot go
// on (a '{' right after a member value, or in the middle of a number), so the unfinished part is
// dropped there and the next object is read normally instead of being taken as its member.
//
// An object is handed on only when it closes within kMaxObjectBytes and nests at most
// kMaxNesting deep. An object found too deep is still followed to its end (or to the size
// limit), so that all of it is dropped at once and nothing inside it is taken for a new object.
//
// The framer remembers how far it has scanned the object at the front, so a large object
// arriving in many small reads is scanned once. Call check() with the buffer that starts where
// the last Garbage, Object or Dropped frame ended; after NeedMore the buffer may only have grown.
class ObjectFramer {
  public:
    Frame check(std::string_view buffer);
    void reset() { *this = ObjectFramer(); }

  private:
    // What may come next outside strings, numbers and the literals true, false and null.
    enum class Expect : std::uint8_t { Value, KeyOrClose, Key, Colon, ValueOrClose, CommaOrClose };
    enum class Token : std::uint8_t { None, Key, String, Number, Literal };
    // States of a number: after '-', after a leading 0, in the integer digits, after '.', in the
    // fraction, after 'e', after the exponent's sign, in the exponent.
    enum class Num : std::uint8_t { Minus, Zero, Int, Dot, Frac, E, ESign, Exp };
    enum class Step : std::uint8_t { More, Closed, Broken };

    Frame skipGarbage(std::string_view buffer);
    // Ends the object at the front after `size` bytes: handed on, or dropped for `why`.
    Frame end(std::size_t size, std::optional<Drop> why);
    Step structural(char c);
    Step startValue(char c);
    Step close(char c);
    Step inString(char c, std::size_t length);
    // The number's state after `c`, or nothing when `c` does not continue it.
    static std::optional<Num> numberAfter(Num state, char c);
    bool numberComplete() const;

    std::size_t scanned_ = 0;
    std::string open_; // '{' or '[' of every value still open, innermost last
    Expect expect_ = Expect::Value;
    Token token_ = Token::None;
    Num num_ = Num::Int;
    const char* literalRest_ = ""; // letters of true, false or null still due
    bool escape_ = false;
    int hexDigitsDue_ = 0; // after \u
    bool tooDeep_ = false;
};

// Received bytes not yet handed on: complete objects come out in order, an incomplete object
// waits for the next read, bytes between objects are dropped.
class ReceiveBuffer {
  public:
    // Told of every object dropped instead of handed on, with its length in bytes.
    using DropReport = std::function<void(Drop why, std::size_t bytes)>;
    // Told of bytes between objects that hold more than blanks (text that is no JSON object),
    // with their length; blanks between objects, such as a line break after each object, pass
    // without a word.
    using StrayReport = std::function<void(std::size_t bytes)>;

    explicit ReceiveBuffer(DropReport onDrop = {}, StrayReport onStray = {})
        : onDrop_(std::move(onDrop)), onStray_(std::move(onStray)) {}

    void append(std::string_view bytes);
    // The next complete object, or nothing when more bytes are needed.
    std::optional<std::string> nextObject();
    // Bytes kept for a later read (the beginning of an incomplete object).
    std::size_t pending() const { return bytes_.size() - start_; }
    // Drops everything kept; returns how many bytes that was.
    std::size_t discard();

  private:
    DropReport onDrop_;
    StrayReport onStray_;
    std::string bytes_;
    std::size_t start_ = 0; // bytes before this are consumed
    ObjectFramer framer_;
    bool afterDrop_ = false; // no object was handed on since the last dropped one
};

} // namespace devctl::frontend
