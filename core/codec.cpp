#include "codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <mutex>
#include <random>
#include <stdexcept>

namespace devctl {

namespace {

std::string convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv_open failed for ") + from + " to " + to);
    }
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            const std::size_t used = out.size() - outLeft;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL (a cut sequence at the end): substitute one byte and go on.
        if (outLeft == 0) {
            const std::size_t used = out.size() - outLeft;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = '?';
        --outLeft;
        ++inPtr;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::string gbk(std::string_view utf8) {
    return convert("GBK", "UTF-8", utf8);
}

std::string gbkToUtf8(std::string_view gbkText) {
    return convert("UTF-8", "GBK", gbkText);
}

std::string big5ToUtf8(std::string_view big5Text) {
    return convert("UTF-8", "BIG5", big5Text);
}

std::string hexDump(std::string_view bytes, const char* before, const char* after) {
    std::string out;
    for (const char c : bytes) {
        out += before;
        out += toHex(std::string_view(&c, 1));
        out += after;
    }
    return out;
}

std::string randomHexName(std::string_view prefix, unsigned below, int digits) {
    static std::mt19937 random{std::random_device{}()};
    static std::mutex lock;
    std::uniform_int_distribution<unsigned> draw(0, below - 1);
    unsigned n = 0;
    {
        std::lock_guard guard(lock);
        n = draw(random);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, n);
    return std::string(prefix) + text;
}

void appendEscaped(std::string& out, std::string_view text, std::span<const Escape> escapes) {
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
            continue;
        }
        const auto e = std::find_if(escapes.begin(), escapes.end(),
                                    [c](const Escape& x) { return x.plain == c; });
        if (e == escapes.end()) {
            out += c;
        } else {
            out += '\\';
            out += e->letter;
        }
    }
}

std::string escaped(std::string_view text, std::span<const Escape> escapes) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, escapes);
    return out;
}

std::optional<std::string> unescaped(std::string_view text, std::span<const Escape> escapes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        const char letter = text[i];
        if (letter == '\\') {
            out += '\\';
            continue;
        }
        const auto e = std::find_if(escapes.begin(), escapes.end(),
                                    [letter](const Escape& x) { return x.letter == letter; });
        if (e == escapes.end()) {
            return std::nullopt;
        }
        out += e->plain;
    }
    return out;
}

} // namespace devctl
