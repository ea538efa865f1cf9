#include "message.h"

#include "core/codec.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace devctl::frontend {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) {
            break;
        }
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

bool parseInt64(std::string_view text, std::int64_t& out) {
    if (text.empty()) {
        return false;
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || v > (INT64_MAX - 9) / 10) {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    out = text[0] == '-' ? -v : v;
    return true;
}

} // namespace

bool keyLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

Message& Message::set(std::string_view key, std::int64_t value) {
    remove(key);
    const auto at =
        std::upper_bound(fields_.begin(), fields_.end(), key,
                         [](std::string_view k, const Field& f) { return keyLess(k, f.key); });
    fields_.insert(at, Field{std::string(key), value});
    return *this;
}

Message& Message::set(std::string_view key, std::string_view value) {
    remove(key);
    const auto at =
        std::upper_bound(fields_.begin(), fields_.end(), key,
                         [](std::string_view k, const Field& f) { return keyLess(k, f.key); });
    fields_.insert(at, Field{std::string(key), std::string(value)});
    return *this;
}

void Message::remove(std::string_view key) {
    text_.clear();
    std::erase_if(fields_, [key](const Field& f) { return f.key == key; });
}

const Message::Value* Message::find(std::string_view key) const {
    for (const Field& f : fields_) {
        if (f.key == key) {
            return &f.value;
        }
    }
    return nullptr;
}

bool Message::has(std::string_view key) const {
    return find(key) != nullptr;
}

std::string Message::getString(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) {
        return {};
    }
    if (const auto* i = std::get_if<std::int64_t>(v)) {
        return std::to_string(*i);
    }
    return std::get<std::string>(*v);
}

std::int64_t Message::getInt(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) {
        return 0;
    }
    if (const auto* i = std::get_if<std::int64_t>(v)) {
        return *i;
    }
    std::int64_t out = 0;
    return parseInt64(std::get<std::string>(*v), out) ? out : 0;
}

std::string Message::serialize() const {
    std::string out = "{";
    bool first = true;
    for (const Field& f : fields_) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"';
        out += f.key;
        out += "\":";
        if (const auto* i = std::get_if<std::int64_t>(&f.value)) {
            out += std::to_string(*i);
        } else {
            out += '"';
            out += std::get<std::string>(f.value);
            out += '"';
        }
    }
    out += '}';
    return out;
}

std::optional<Message> Message::parse(std::string_view gbkText) {
    const nlohmann::json j = nlohmann::json::parse(gbkToUtf8(gbkText), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return std::nullopt;
    }
    Message m;
    for (const auto& [key, value] : j.items()) {
        const std::string k = gbk(key);
        if (value.is_string()) {
            m.set(k, gbk(value.get<std::string>()));
        } else if (value.is_number_integer()) {
            m.set(k, value.get<std::int64_t>());
        } else {
            m.set(k, gbk(value.dump()));
        }
    }
    m.text_ = std::string(gbkText);
    return m;
}

std::int64_t timestampOf(std::int64_t localMs) {
    const std::int64_t ms = ((localMs % 1000) + 1000) % 1000;
    const std::int64_t seconds = (localMs + 500) / 1000;
    return seconds + ms;
}

std::string signingText(const Message& withTimestamp) {
    Message m = withTimestamp;
    m.remove("sign");
    std::string text = m.serialize();
    text = text.size() >= 3 ? text.substr(2, text.size() - 3) : std::string();
    if (!text.empty() && text.back() == '"') {
        text.pop_back();
    }
    replaceAll(text, "\":\"", "=");
    replaceAll(text, "\",\"", "&");
    return text;
}

Message sign(Message m, std::int64_t timestamp, std::string_view key) {
    m.remove("sign");
    m.set("timestamp", std::to_string(timestamp));
    std::string text = signingText(m);
    text += "&key=";
    text += key;
    m.set("sign", md5Hex(text));
    return m;
}

std::string md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 0x0F];
    }
    return out;
}

} // namespace devctl::frontend
