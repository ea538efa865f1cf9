#pragma once

// The ticket record the front-end sends with cmd 4, and the text rules every layout shares:
// the colon normalisation, the separator, the three ways of splitting a field into label and
// value, and the shortened ticket number. Every length is in bytes of the GBK text.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace devctl::printer {

// The ten printing keys of a ticket. A key the front-end left out reads as empty text.
struct Ticket {
    std::string url;            // "URL": content of the code image
    std::string number;         // "Number": duplicate check, image file name, printed
    std::string sitename;       // "Sitename": the title
    std::string name;           // "Name"
    std::string ticketType;     // "TicketType"
    std::string price;          // "Price"
    std::string count;          // "Count": admissions, wristband copies
    std::string explain;        // "explain"
    std::string validityperiod; // "validityperiod": year-month-day with hyphens
    std::string printtime;      // "Printtime": accepted, never printed
};

// Every full-width colon "：" of the text turned into ":".
std::string normaliseColons(std::string_view gbkText);

// The ticket of one (normalised) JSON text; nothing when the text is not one JSON object.
std::optional<Ticket> parseTicket(std::string_view gbkText);

// The separator of a separator source: "：" when the field holds it, else ":" when it holds
// that, else empty.
std::string separatorOf(std::string_view field);

enum class Split {
    ValueKeepsSeparator, // label before the separator, value from it on
    LabelKeepsSeparator, // label up to and including the separator, value after it
    ValueAfterSeparator, // label before the separator, value after it
};

// The longest value a split keeps.
inline constexpr std::size_t kValueBytes = 30;

struct Row {
    std::string flag; // "1" normal spacing, "0" small spacing, empty: end of rows
    std::string label;
    std::string value;
    bool operator==(const Row&) const = default;
};

// Label and value of a field. A separator the field lacks (or an empty one) gives an empty label
// and the whole field, cut to 30 bytes, as value.
Row SplitField(std::string_view field, std::string_view separator, Split variant);

// The number unchanged up to 10 bytes, otherwise "**" and its last 8 bytes.
std::string ShortNumber(std::string_view number);

// The last n bytes of a text (the whole text when shorter).
std::string lastBytes(std::string_view text, std::size_t n);

// The first n bytes of a text (the whole text when shorter).
std::string firstBytes(std::string_view text, std::size_t n);

// A table of rows; row 0 stays empty, the layouts start at row 1.
inline constexpr std::size_t kRowCount = 21;
using Rows = std::array<Row, kRowCount>;

// The rows of the forward and reverse ticket (format 0) and of the receipt and continuous tickets
// (formats 1 and 4): each row the split of its own field, flagged "1".
Rows labelTicketRows(const Ticket& t); // format 0: Count, Price, TicketType, Name, ...
Rows receiptRows(const Ticket& t);     // format 1: TicketType, Name, Price, Count, ...
Rows continuousRows(const Ticket& t);  // format 4: as format 0, label keeps separator
// Formats 2 and 5: number, name, entry time, valid till, Count, explain, Price. `now` is the
// entry time as the format writes it.
Rows wristbandRows(const Ticket& t, const std::string& now);

} // namespace devctl::printer
