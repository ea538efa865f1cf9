#pragma once

// The member-card readers: the contactless reader (MIFARE Classic member cards) behind the
// reader kind's library, the contact reader (SLE4442-type memory cards) through duoreader with
// iccbridge as fallback, the card poll that tells the front-end which card lies on the reader,
// and the reader test.
//
// Member card: the CSN is the first 4 serial bytes; sector 0 block 1 holds the card number
// (bytes 0-4); sector 2 block 9 holds the author tag (bytes 0-3) and the author data (4-15);
// both sectors open with key A = the member key.

#include "devices/iccard/libraries.h"

#include <array>
#include <string>
#include <vector>

namespace devctl {
class Clock;
class Logger;
struct Settings;
namespace frontend {
class FrontendPort;
} // namespace frontend
} // namespace devctl

namespace devctl::iccard {

inline constexpr int kAcr120 = 2;
inline constexpr int kAcr1281U = 4;
inline constexpr const char* kDefaultMemberKey = "C4A1D6C4A1D6";
// The value the title bar shows once the reader test has run with the member key loaded.
inline constexpr std::uint16_t kCardCheckValue = 0x5AA5;

struct ReaderContext {
    ReaderLibraries& libs;
    Logger& log;
    Clock& clock;
    frontend::FrontendPort& frontend;
    const Settings& settings; // RFIDReader, DeviceSN
};

// Number, CSN and author code of one card of ReadTwoCards.
struct CardSlot {
    std::string number;
    std::string csn;
    std::string author;
    bool operator==(const CardSlot&) const = default;
};

class CardReader {
  public:
    explicit CardReader(ReaderContext context) : c_(context) {}

    // The member-key text (12 hex digits); a text that is not one leaves the key slot as it is
    // and says so in the error log (without the text).
    void setMemberKey(const std::string& text);
    // The author tag as 8 hex digits.
    void setAuthorTag(const std::string& hex) { authorTag_ = hex; }
    void setReaderKind(int kind) { ReaderKind_ = kind; }

    int ReaderInit();
    int ReaderClose();
    int SelectAndCompare(bool store);
    std::string ReadCardNumber();
    std::string ReadAuthorCode(bool reselect);
    int ReadTwoCards(std::array<CardSlot, 2>& cards);
    std::string ReadContactCard();
    void CardPoll();
    void btnReaderClick();

    const std::string& labCardCSN() const { return labCardCSN_; }
    const std::string& labCardNo() const { return labCardNo_; }
    bool readerOpen() const { return handle_ >= 0; }
    std::uint16_t cardCheck() const { return cardCheck_; }
    int lastTagCount() const { return lastTagCount_; }

  private:
    // What one reading of the field found: the cards read (at most two, in listing order) and
    // the CSNs of every card listed, read or not.
    struct FieldReading {
        std::array<CardSlot, 2> cards;
        std::vector<std::string> listed;
        bool tooMany = false;
    };

    FieldReading readField();
    int orderCards(std::array<CardSlot, 2>& cards) const;
    bool loginAndRead(std::uint8_t sector, std::uint8_t block, std::uint8_t data[16]);
    std::string readCardNumber1281();
    std::string contactText(const std::uint8_t record[7]) const;
    std::string readIccbridge();
    void notify(const std::string& csn, const std::string* author);
    void cardChanged();
    void cardsGone();
    void reopen();
    void noteReader(bool present);
    void noteContactReader(int result);

    ReaderContext c_;
    int ReaderKind_ = kAcr120;
    std::int16_t handle_ = -1;
    std::string CSN0_;
    std::string CSN1_;
    std::string selectedCsn_; // CSN of the card last selected
    FieldReading reading_;    // what the last ReadTwoCards read, before the order rules
    int lastTagCount_ = 0;
    std::array<std::uint8_t, 6> memberKeySlot_{};
    std::array<std::uint8_t, 6> memberKey_{};
    bool memberKeySet_ = false;
    std::string authorTag_;
    std::uint16_t cardCheck_ = 0;

    // The CSNs notified since they were placed and listed at the last change: a card is
    // notified once per placing, whatever lies beside it.
    std::vector<std::string> notified_;
    // A card was notified (or read by the reader test) and the front-end has not been told that
    // the reader is empty since.
    bool removalOwed_ = false;
    int failCount_ = 0;
    std::string lastContact_;
    int duoHandle_ = -1;
    int iccStatus_ = -1;
    int lastContactResult_ = 0;
    bool readerMissingLogged_ = false;

    std::string labCardCSN_;
    std::string labCardNo_;
};

} // namespace devctl::iccard
