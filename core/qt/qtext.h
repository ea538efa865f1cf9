#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace devctl {

// Texts of the current interface language (bytes of its code page) as Qt strings.
QString langQ(std::string_view text);
// A text pair resolved through LangText, as a Qt string.
QString pairQ(std::string_view chineseUtf8, std::string_view english);
// Log and debug lines as Qt strings.
QString memoQ(std::string_view text);
// Code page 936 bytes to Qt and back (setup fields, printer names).
QString gbkQ(std::string_view text);
std::string qGbk(const QString& text);

} // namespace devctl
