#include "ticket.h"

#include "core/codec.h"
#include "core/lang.h"
#include "core/message.h"

namespace devctl::printer {

namespace {

const std::string& fullWidthColon() {
    static const std::string colon = gbk("：");
    return colon;
}

// A row present with the normal row spacing.
Row flagged(Row r) {
    return Row{std::string(1, '1'), std::move(r.label), std::move(r.value)};
}

// Value-keeps-separator split of a field with the ticket's separator.
Row split(std::string_view field, std::string_view separator) {
    return flagged(SplitField(field, separator, Split::ValueKeepsSeparator));
}

} // namespace

std::string normaliseColons(std::string_view gbkText) {
    const std::string& colon = fullWidthColon();
    std::string out;
    out.reserve(gbkText.size());
    // GBK is walked character by character, so the trail byte of one character and the lead
    // byte of the next are never taken for a colon.
    for (std::size_t i = 0; i < gbkText.size();) {
        if (gbkText.substr(i, colon.size()) == colon) {
            out += ':';
            i += colon.size();
            continue;
        }
        const bool twoBytes =
            static_cast<unsigned char>(gbkText[i]) >= 0x81 && i + 1 < gbkText.size();
        const std::size_t n = twoBytes ? 2 : 1;
        out.append(gbkText.substr(i, n));
        i += n;
    }
    return out;
}

std::optional<Ticket> parseTicket(std::string_view gbkText) {
    const std::optional<frontend::Message> m = frontend::Message::parse(gbkText);
    if (!m) {
        return std::nullopt;
    }
    Ticket t;
    t.url = m->getString("URL");
    t.number = m->getString("Number");
    t.sitename = m->getString("Sitename");
    t.name = m->getString("Name");
    t.ticketType = m->getString("TicketType");
    t.price = m->getString("Price");
    t.count = m->getString("Count");
    t.explain = m->getString("explain");
    t.validityperiod = m->getString("validityperiod");
    t.printtime = m->getString("Printtime");
    return t;
}

std::string separatorOf(std::string_view field) {
    if (field.find(fullWidthColon()) != std::string_view::npos) {
        return fullWidthColon();
    }
    return field.find(':') != std::string_view::npos ? ":" : "";
}

Row SplitField(std::string_view field, std::string_view separator, Split variant) {
    const std::size_t p = separator.empty() ? std::string_view::npos : field.find(separator);
    if (p == std::string_view::npos) {
        return {"", "", firstBytes(field, kValueBytes)};
    }
    const std::size_t after = p + separator.size();
    switch (variant) {
    case Split::ValueKeepsSeparator:
        return {"", std::string(field.substr(0, p)), firstBytes(field.substr(p), kValueBytes)};
    case Split::LabelKeepsSeparator:
        return {"", std::string(field.substr(0, after)),
                firstBytes(field.substr(after), kValueBytes)};
    case Split::ValueAfterSeparator:
        return {"", std::string(field.substr(0, p)), firstBytes(field.substr(after), kValueBytes)};
    }
    return {};
}

std::string ShortNumber(std::string_view number) {
    return number.size() <= 10 ? std::string(number) : "**" + lastBytes(number, 8);
}

std::string lastBytes(std::string_view text, std::size_t n) {
    return std::string(text.size() <= n ? text : text.substr(text.size() - n));
}

std::string firstBytes(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, n));
}

Rows labelTicketRows(const Ticket& t) {
    const std::string sep = separatorOf(t.price);
    Rows rows{};
    rows[1] = split(t.count, sep);
    rows[2] = split(t.price, sep);
    rows[3] = split(t.ticketType, sep);
    rows[4] = split(t.name, sep);
    rows[5] = split(t.explain, sep);
    rows[6] = split(t.validityperiod, sep);
    return rows;
}

Rows receiptRows(const Ticket& t) {
    const std::string sep = separatorOf(t.name);
    Rows rows{};
    rows[1] = split(t.ticketType, sep);
    rows[2] = split(t.name, sep);
    rows[3] = split(t.price, sep);
    rows[4] = split(t.count, sep);
    rows[5] = split(t.explain, sep);
    rows[6] = split(t.validityperiod, sep);
    return rows;
}

Rows continuousRows(const Ticket& t) {
    const std::string sep = separatorOf(t.price);
    const std::string_view fields[] = {t.count, t.price,   t.ticketType,
                                       t.name,  t.explain, t.validityperiod};
    Rows rows{};
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        rows[k + 1] = flagged(SplitField(fields[k], sep, Split::LabelKeepsSeparator));
    }
    return rows;
}

Rows wristbandRows(const Ticket& t, const std::string& now) {
    const std::string sep = separatorOf(t.name);
    Rows rows{};
    rows[1] = {"1", "", ShortNumber(t.number)};
    rows[2] = {"1", "", split(t.name, sep).value};
    rows[3] = {"1", LangText("入场", "Enter") + sep, now};
    rows[4] = {"1", LangText("截止", "Till") + sep,
               SplitField(t.validityperiod, sep, Split::ValueAfterSeparator).value};
    rows[5] = split(t.count, sep);
    rows[6] = split(t.explain, sep);
    rows[7] = split(t.price, sep);
    return rows;
}

} // namespace devctl::printer
