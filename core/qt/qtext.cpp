#include "qtext.h"

#include "core/codec.h"
#include "core/lang.h"

namespace devctl {

QString langQ(std::string_view text) {
    return QString::fromStdString(langToUtf8(text));
}

QString pairQ(std::string_view chineseUtf8, std::string_view english) {
    return langQ(LangText(chineseUtf8, english));
}

QString memoQ(std::string_view text) {
    return QString::fromStdString(memoToUtf8(text));
}

QString gbkQ(std::string_view text) {
    return QString::fromStdString(gbkToUtf8(text));
}

std::string qGbk(const QString& text) {
    return gbk(text.toStdString());
}

} // namespace devctl
