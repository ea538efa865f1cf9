#include "receive_buffer.h"

#include "core/codec.h"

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

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The letters that may follow a backslash in a JSON string.
bool isEscape(char c) {
    return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
           c == 't' || c == 'u';
}

} // namespace

const char* dropText(Drop why) {
    switch (why) {
    case Drop::CutShort:
        return "object cut short";
    case Drop::TimedOut:
        return "object unfinished for 2 s";
    case Drop::TooDeep:
        return "object nested too deep";
    case Drop::TooLarge:
        return "buffer overflow";
    }
    return "object dropped";
}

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
        std::size_t length = 1;
        Step step = Step::More;
        if (token_ == Token::Key || token_ == Token::String) {
            length = charLength(buffer, scanned_);
            if (length == 0) {
                return Frame{};
            }
            step = inString(c, length);
        } else {
            step = structural(c);
        }
        if (step == Step::Broken) {
            // The byte that cannot continue this object may begin the next one.
            return end(scanned_, Drop::CutShort);
        }
        scanned_ += length;
        if (scanned_ > kMaxObjectBytes) {
            return end(scanned_, Drop::TooLarge);
        }
        if (step == Step::Closed) {
            return end(scanned_, std::nullopt);
        }
    }
    return Frame{};
}

Frame ObjectFramer::end(std::size_t size, std::optional<Drop> why) {
    Frame frame{Frame::Kind::Object, size};
    if (tooDeep_ || why) {
        frame.kind = Frame::Kind::Dropped;
        frame.why = tooDeep_ ? Drop::TooDeep : *why;
    }
    reset();
    return frame;
}

ObjectFramer::Step ObjectFramer::inString(char c, std::size_t length) {
    if (escape_) {
        escape_ = false;
        hexDigitsDue_ = c == 'u' ? 4 : 0;
        return length == 1 && isEscape(c) ? Step::More : Step::Broken;
    }
    if (hexDigitsDue_ > 0) {
        --hexDigitsDue_;
        return length == 1 && hexDigit(c) >= 0 ? Step::More : Step::Broken;
    }
    if (length == 2) {
        return Step::More;
    }
    if (c == '\\') {
        escape_ = true;
    } else if (c == '"') {
        expect_ = token_ == Token::Key ? Expect::Colon : Expect::CommaOrClose;
        token_ = Token::None;
    } else if (static_cast<unsigned char>(c) < 0x20) {
        return Step::Broken; // control characters are escaped in JSON strings
    }
    return Step::More;
}

ObjectFramer::Step ObjectFramer::structural(char c) {
    if (token_ == Token::Number) {
        if (const auto next = numberAfter(num_, c)) {
            num_ = *next;
            return Step::More;
        }
        if (!numberComplete()) {
            return Step::Broken;
        }
        token_ = Token::None;
        expect_ = Expect::CommaOrClose;
    } else if (token_ == Token::Literal) {
        if (c != *literalRest_) {
            return Step::Broken;
        }
        if (*++literalRest_ == '\0') {
            token_ = Token::None;
            expect_ = Expect::CommaOrClose;
        }
        return Step::More;
    }
    if (isBlank(c)) {
        return Step::More;
    }
    switch (expect_) {
    case Expect::Value:
        return startValue(c);
    case Expect::KeyOrClose:
    case Expect::Key:
        if (c == '"') {
            token_ = Token::Key;
            return Step::More;
        }
        return expect_ == Expect::KeyOrClose && c == '}' ? close(c) : Step::Broken;
    case Expect::Colon:
        if (c != ':') {
            return Step::Broken;
        }
        expect_ = Expect::Value;
        return Step::More;
    case Expect::ValueOrClose:
        return c == ']' ? close(c) : startValue(c);
    case Expect::CommaOrClose:
        if (c == ',') {
            expect_ = open_.back() == '{' ? Expect::Key : Expect::Value;
            return Step::More;
        }
        return close(c);
    }
    return Step::Broken;
}

ObjectFramer::Step ObjectFramer::startValue(char c) {
    switch (c) {
    case '{':
    case '[':
        open_ += c;
        tooDeep_ = tooDeep_ || open_.size() > kMaxNesting;
        expect_ = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
        return Step::More;
    case '"':
        token_ = Token::String;
        return Step::More;
    case 't':
        literalRest_ = "rue";
        break;
    case 'f':
        literalRest_ = "alse";
        break;
    case 'n':
        literalRest_ = "ull";
        break;
    default:
        if (c != '-' && !isDigit(c)) {
            return Step::Broken;
        }
        token_ = Token::Number;
        num_ = c == '-' ? Num::Minus : c == '0' ? Num::Zero : Num::Int;
        return Step::More;
    }
    token_ = Token::Literal;
    return Step::More;
}

ObjectFramer::Step ObjectFramer::close(char c) {
    if (c != (open_.back() == '{' ? '}' : ']')) {
        return Step::Broken;
    }
    open_.pop_back();
    expect_ = Expect::CommaOrClose;
    return open_.empty() ? Step::Closed : Step::More;
}

std::optional<ObjectFramer::Num> ObjectFramer::numberAfter(Num state, char c) {
    const bool digit = isDigit(c);
    const bool exponent = c == 'e' || c == 'E';
    switch (state) {
    case Num::Minus:
        if (digit) {
            return c == '0' ? Num::Zero : Num::Int;
        }
        break;
    case Num::Int:
        if (digit) {
            return Num::Int;
        }
        [[fallthrough]];
    case Num::Zero:
        if (c == '.') {
            return Num::Dot;
        }
        if (exponent) {
            return Num::E;
        }
        break;
    case Num::Dot:
    case Num::Frac:
        if (digit) {
            return Num::Frac;
        }
        if (exponent && state == Num::Frac) {
            return Num::E;
        }
        break;
    case Num::E:
        if (c == '+' || c == '-') {
            return Num::ESign;
        }
        [[fallthrough]];
    case Num::ESign:
    case Num::Exp:
        if (digit) {
            return Num::Exp;
        }
        break;
    }
    return std::nullopt;
}

bool ObjectFramer::numberComplete() const {
    return num_ == Num::Zero || num_ == Num::Int || num_ == Num::Frac || num_ == Num::Exp;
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
            afterDrop_ = false;
            return std::string(rest.substr(0, frame.size));
        }
        if (frame.kind == Frame::Kind::Dropped && onDrop_) {
            onDrop_(frame.why, frame.size);
        }
        // The rest of a dropped object (its closing brace, say) was told of with it.
        if (frame.kind == Frame::Kind::Garbage && onStray_ && !afterDrop_ &&
            rest.substr(0, frame.size).find_first_not_of(" \t\r\n") != std::string_view::npos) {
            onStray_(frame.size);
        }
        afterDrop_ = afterDrop_ || frame.kind == Frame::Kind::Dropped;
    }
}

std::size_t ReceiveBuffer::discard() {
    const std::size_t dropped = pending();
    bytes_.clear();
    start_ = 0;
    framer_.reset();
    afterDrop_ = false;
    return dropped;
}

} // namespace devctl::frontend
