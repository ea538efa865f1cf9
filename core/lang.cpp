#include "lang.h"

#include "core/codec.h"
#include "core/gb2big5.h"

namespace devctl {

namespace {
Language gLanguage = Language::GB;
} // namespace

Language currentLanguage() {
    return gLanguage;
}

void setLanguage(Language lang) {
    gLanguage = lang;
}

int codePage(Language lang) {
    switch (lang) {
    case Language::GB:
        return 936;
    case Language::BIG5:
        return 950;
    case Language::English:
        return 437;
    }
    return 936;
}

std::string LangText(std::string_view chineseUtf8, std::string_view english) {
    switch (gLanguage) {
    case Language::GB:
        return gbk(chineseUtf8);
    case Language::BIG5:
        return GB2312ToBIG5(gbk(chineseUtf8));
    case Language::English:
        return std::string(english);
    }
    return gbk(chineseUtf8);
}

std::string langToUtf8(std::string_view text) {
    switch (gLanguage) {
    case Language::GB:
        return gbkToUtf8(text);
    case Language::BIG5:
        return big5ToUtf8(text);
    case Language::English: {
        std::string out(text);
        for (char& c : out) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '?';
            }
        }
        return out;
    }
    }
    return gbkToUtf8(text);
}

std::string memoToUtf8(std::string_view text) {
    return gLanguage == Language::BIG5 ? big5ToUtf8(text) : gbkToUtf8(text);
}

} // namespace devctl
