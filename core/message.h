#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace devctl::frontend {

// A front-end message: one flat JSON object whose values are strings or integers. Keys are kept
// in ascending order of the lower-cased key (ASCII letters only), the order the signature is
// computed over. Texts are bytes of code page 936.
class Message {
  public:
    using Value = std::variant<std::int64_t, std::string>;
    struct Field {
        std::string key;
        Value value;
    };

    Message& set(std::string_view key, std::int64_t value);
    Message& set(std::string_view key, int value) { return set(key, std::int64_t{value}); }
    Message& set(std::string_view key, std::string_view value);
    Message& set(std::string_view key, const char* value) {
        return set(key, std::string_view(value));
    }
    Message& set(std::string_view key, const std::string& value) {
        return set(key, std::string_view(value));
    }
    void remove(std::string_view key);

    bool has(std::string_view key) const;
    const Value* find(std::string_view key) const;
    // A missing field reads as empty text; an integer as its decimal text.
    std::string getString(std::string_view key) const;
    // A missing field, or text that is not a decimal integer, reads as 0.
    std::int64_t getInt(std::string_view key) const;

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    // The JSON text the message was parsed from, byte for byte; empty for a message the program
    // built, and once set() or remove() changed it. A handler that passes the whole message on
    // (a ticket to print) passes this text: serialize() writes strings unescaped, so it cannot
    // give back a value holding a quote, a backslash or a line break.
    const std::string& text() const { return text_; }

    // "{" pairs "}" without white space; strings between double quotes exactly as they are.
    std::string serialize() const;

    // Parses one JSON object (code page 936 text). Nested values, booleans, nulls and
    // fractions are kept as their JSON text. Returns nothing for text that is not one object.
    static std::optional<Message> parse(std::string_view gbkText);

  private:
    std::vector<Field> fields_;
    std::string text_;
};

// The key order of every JSON text the program writes.
bool keyLess(std::string_view a, std::string_view b);

// Seconds from 1970 to the local time (read as UTC, rounded to the nearest second) plus the
// millisecond part: the value of "timestamp".
std::int64_t timestampOf(std::int64_t localMs);

// The text the signature is computed over, without "&key=" and the key: the message without
// "sign", serialised, its first two and last characters removed (and a closing quote), every
// `":"` replaced by "=" and then every `","` by "&".
std::string signingText(const Message& withTimestamp);

// Signs a message: removes "sign", sets "timestamp" to `timestamp`, computes the MD5 of the
// signing text + "&key=" + key and stores it in "sign". Returns the signed message.
Message sign(Message m, std::int64_t timestamp, std::string_view key);

// 32 lower-case hexadecimal digits of the MD5 digest of `bytes`.
std::string md5Hex(std::string_view bytes);

} // namespace devctl::frontend
