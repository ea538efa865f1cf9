// Input: steps of what lies on the card readers, each a control byte and the cards' contents.
// Control bits 0-1: the number of contactless cards (up to 3); bit 2: the contactless reader is
// plugged in; bit 3: the dual-interface reader is plugged in; bit 4: a contact card is in it;
// bit 5: the D600 reader is plugged in instead; bit 6: the reader test runs at this step;
// bit 7: the cards were written with another key. Then per card its serial (4 bytes) and
// blocks 1 and 9 (16 bytes each), and, with a contact card, the last 32 bytes of its memory (where
// its record lies). Every step is one card poll (the reader kind changes every 16 steps). Whatever
// the cards hold, a card reported to the front-end goes by the 8 hexadecimal digits of its 4-byte
// serial (and the report that the cards are gone by none).
#include "tests/devices/iccard/reader_rig.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace devctl::iccard;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <std::size_t N> void fill(std::array<std::uint8_t, N>& out) {
        for (auto& b : out) {
            b = byte();
        }
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool hexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::ReaderRig rig;
    Input in(data, size);
    for (int step = 0; !in.empty(); ++step) {
        const std::uint8_t control = in.byte();
        test::FakeField& f = rig.field;
        f.cards.resize(control & 3U);
        f.readerPresent = (control & 4U) != 0;
        f.duoPresent = (control & 8U) != 0;
        f.d600Present = (control & 32U) != 0;
        for (test::FieldCard& card : f.cards) {
            in.fill(card.csn);
            in.fill(card.block1);
            in.fill(card.block9);
            if ((control & 128U) != 0) {
                card.key = {1, 2, 3, 4, 5, 6};
            }
        }
        f.contactCard.reset();
        if ((control & 16U) != 0) {
            f.contactCard.emplace();
            std::array<std::uint8_t, 32> head{};
            in.fill(head);
            std::copy(head.begin(), head.end(), f.contactCard->end() - head.size());
        }
        rig.reader().setReaderKind(step / 16 % 2 == 0 ? kAcr120 : kAcr1281U);
        if ((control & 64U) != 0) {
            rig.reader().btnReaderClick();
        }
        rig.reader().CardPoll();
    }
    for (const auto& sent : rig.frontend.withCmd(1)) {
        const std::string id = sent.message.getString("card_id");
        check((id.empty() || id.size() == 8) && hexDigits(id));
    }
    return 0;
}
