// Input: the JSON text of a cmd 4 as the front-end sends it. The ticket record goes through the
// colon normalisation, the parser, every layout's rows and the wristband's copy count.

#include "devices/printer/layouts.h"
#include "devices/printer/ticket.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace devctl::printer;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<Ticket> t = parseTicket(normaliseColons(text));
    if (!t) {
        return 0;
    }
    (void)labelTicketRows(*t);
    (void)receiptRows(*t);
    (void)continuousRows(*t);
    const Rows rows = wristbandRows(*t, "14:05 16/04");
    (void)wristbandCategories(rows, false);
    if (rows[5].value.size() < 4) { // a larger count prints that many copies
        (void)wristbandCategories(rows, true);
    }
    (void)tillDate(rows[4].value, "2024-04-16");
    (void)ShortNumber(t->number);
    return 0;
}
