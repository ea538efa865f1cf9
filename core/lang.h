#pragma once

#include <string>
#include <string_view>

namespace devctl {

// The interface language of the whole process. It starts as GB at every program start and is
// never stored.
enum class Language { GB, BIG5, English };

Language currentLanguage();
void setLanguage(Language lang);

// Code page of a language: 936, 950 or 437.
int codePage(Language lang);

// The text of a (Chinese, English) pair for the current language, as bytes of that language's
// code page: the Chinese text in GBK, the Chinese text converted to BIG5, or the English text
// (empty when the pair has none). The Chinese side is written as UTF-8 in the source.
std::string LangText(std::string_view chineseUtf8, std::string_view english = {});

// Turns a text produced by LangText (bytes of the current language's code page) into UTF-8 for
// display, with the codec of the language: GBK, BIG5, or ASCII for English (other bytes show as
// '?'). This stands for the window font's character set.
std::string langToUtf8(std::string_view text);

// Log and debug lines mix texts of any time and source; they are shown as GBK, or as BIG5
// while that language is current.
std::string memoToUtf8(std::string_view text);

} // namespace devctl
