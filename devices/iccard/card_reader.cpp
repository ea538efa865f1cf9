#include "card_reader.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/frontend_port.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "libs/duoreader/reader.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace devctl::iccard {

namespace {

constexpr std::uint8_t kKeyTypeA = 170;
constexpr int kContactUsbPort = 100;
constexpr int kSle4442 = 3;      // duoreader's card type
constexpr int kD600Sle4442 = 16; // iccbridge's card type
constexpr int kRecordAddress = 248;
constexpr int kRecordLength = 7;
constexpr int kPollReopenAfter = 20;
constexpr int kTestReopenAfter = 3;
constexpr int kReopenWaitMs = 500;

// duoreader's answers that say the reader is gone: no open reader, no reply, the handle not in
// the library's table, the report transport failed.
bool readerLost(int result) {
    return result == duo::kNoReader || result == duo::kTimeout || result == duo::kUnknownHandle ||
           result == duo::kTransportFailed;
}

// A card number of zeros counts as no number.
constexpr const char* kNoNumber = "0000000000";

std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
    return toHex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// The card number: the first 10 of the 14 hex digits of bytes 0-6 of block 1.
std::string numberOf(const std::uint8_t block[16]) {
    return hexOf(block, 7).substr(0, 10);
}

std::optional<std::array<std::uint8_t, 6>> keyBytes(const std::string& text) {
    if (text.size() != 12) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 6> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::string pair = text.substr(i * 2, 2);
        if (!std::all_of(pair.begin(), pair.end(), [](char ch) {
                return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
            })) {
            return std::nullopt;
        }
        key[i] = static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16));
    }
    return key;
}

} // namespace

void CardReader::setMemberKey(const std::string& text) {
    memberKeySet_ = !text.empty();
    if (text.empty()) {
        // No key until the reader test sets the default one.
        memberKey_ = {};
        memberKeySlot_ = {};
        return;
    }
    const auto key = keyBytes(text);
    if (!key) {
        c_.log.writeLog(kLogError, "MemberKey is not 12 hexadecimal digits");
        return;
    }
    memberKey_ = *key;
    memberKeySlot_ = *key;
}

int CardReader::ReaderInit() {
    handle_ = -1;
    memberKeySlot_ = memberKey_;
    int result = -1;
    if (ReaderKind_ == kAcr1281U) {
        const std::int16_t h = c_.libs.acr1281Open(0);
        if (h >= 0) {
            handle_ = h;
            c_.libs.acr1281Reset(h);
            result = 1;
        }
    } else {
        const std::int16_t h = c_.libs.acr120Open(0);
        if (h >= 0) {
            handle_ = h;
            c_.libs.acr120Reset(h);
            result = 1;
        }
    }
    CSN0_.clear();
    CSN1_.clear();
    return result;
}

int CardReader::ReaderClose() {
    const std::int16_t status =
        ReaderKind_ == kAcr1281U ? c_.libs.acr1281Close(handle_) : c_.libs.acr120Close(handle_);
    handle_ = -1;
    return status != 0 ? -1 : 0;
}

// A missing reader is logged when it goes missing and when it is back, not on every poll.
void CardReader::noteReader(bool present) {
    if (present == !readerMissingLogged_) {
        return;
    }
    readerMissingLogged_ = !present;
    c_.log.writeLog(present ? kLogRun : kLogError,
                    present ? "ReaderInit reader opened" : "ReaderInit no contactless reader");
}

// A failing dual-interface reader (unplugged: no reply, or the transport fails) is logged when
// its answer changes, not on every poll.
void CardReader::noteContactReader(int result) {
    if (result == lastContactResult_) {
        return;
    }
    lastContactResult_ = result;
    c_.log.writeLog(result != 0 ? kLogError : kLogRun,
                    "lc_iccGetCardState " + std::to_string(result));
}

int CardReader::SelectAndCompare(bool store) {
    if (handle_ < 0 && ReaderInit() < 0) {
        noteReader(false);
        CSN0_.clear();
        CSN1_.clear();
        c_.libs.acr120Close(0);
        handle_ = -1;
        return -1;
    }
    noteReader(true);
    TagList tags;
    c_.libs.acr120ListTags(handle_, tags);
    const int n = tags.count;
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::uint8_t serial[10] = {};
    if (c_.libs.acr120Select(handle_, type, length, serial) != 0) {
        // Both: a card that lay second and is placed again alone is a new card.
        CSN0_.clear();
        CSN1_.clear();
        return -2;
    }
    const std::string csn = hexOf(serial, 4);
    selectedCsn_ = csn;
    int result = 0;
    if (store) {
        CSN0_ = csn;
    } else {
        result = csn != CSN0_ && csn != CSN1_ ? 1 : 0;
        if (n == 1 && !CSN0_.empty() && !CSN1_.empty()) {
            result = 1;
        }
    }
    if (lastTagCount_ <= 1 && n > 1) {
        result = 2;
    }
    lastTagCount_ = n;
    return result;
}

bool CardReader::loginAndRead(std::uint8_t sector, std::uint8_t block, std::uint8_t data[16]) {
    const std::int16_t login =
        c_.libs.acr120Login(handle_, sector, kKeyTypeA, 0, memberKeySlot_.data());
    if (login != 0) {
        c_.log.writeLog(kLogError, "ACR120_Login sector " + std::to_string(sector) + " failed " +
                                       std::to_string(login));
        return false;
    }
    const std::int16_t read = c_.libs.acr120Read(handle_, block, data);
    if (read != 0) {
        c_.log.writeLog(kLogError, "ACR120_Read block " + std::to_string(block) + " failed " +
                                       std::to_string(read));
        return false;
    }
    return true;
}

std::string CardReader::ReadCardNumber() {
    if (ReaderKind_ == kAcr1281U) {
        return readCardNumber1281();
    }
    if (SelectAndCompare(true) != 0) {
        return {};
    }
    std::uint8_t block[16] = {};
    if (!loginAndRead(0, 1, block)) {
        return {};
    }
    const std::string number = numberOf(block);
    return number.starts_with("FFFF") ? std::string() : number;
}

std::string CardReader::readCardNumber1281() {
    std::uint8_t block[16] = {};
    if (c_.libs.acr1281Select(handle_) != 0) {
        return {};
    }
    const std::uint16_t login =
        c_.libs.acr1281Login(handle_, 0, kKeyTypeA, 0, memberKeySlot_.data());
    const std::uint16_t read = login == 0 ? c_.libs.acr1281Read(handle_, 1, block) : login;
    if (read != 0) {
        c_.log.writeLog(kLogError, "ACR1281U card number failed " + std::to_string(read));
        return {};
    }
    const std::string number = numberOf(block);
    return number.starts_with("FFFF") ? std::string() : number;
}

std::string CardReader::ReadAuthorCode(bool reselect) {
    if (reselect && SelectAndCompare(true) != 0) {
        return {};
    }
    std::uint8_t block[16] = {};
    if (!loginAndRead(2, 9, block)) {
        return {};
    }
    const std::string digits = hexOf(block, 16);
    if (digits.substr(0, 8) != authorTag_) {
        return {};
    }
    return selectedCsn_ + digits.substr(8);
}

CardReader::FieldReading CardReader::readField() {
    FieldReading field;
    TagList tags;
    c_.libs.acr120ListTags(handle_, tags);
    for (std::size_t i = 0; i < std::min<std::size_t>(tags.count, 4); ++i) {
        field.listed.push_back(hexOf(tags.serials[i], 4));
    }
    if (tags.count > 2) {
        field.tooMany = true;
        return field;
    }
    for (std::size_t i = 0; i < tags.count; ++i) {
        std::uint8_t type = 0;
        std::uint8_t length = 0;
        std::uint8_t serial[10] = {};
        const std::uint8_t listed = std::min<std::uint8_t>(tags.lengths[i], 10);
        if (c_.libs.acr120MultiTagSelect(handle_, listed, tags.serials[i], type, length, serial) !=
            0) {
            continue;
        }
        selectedCsn_ = hexOf(serial, 4);
        std::uint8_t block[16] = {};
        if (!loginAndRead(0, 1, block)) {
            continue;
        }
        field.cards[i] = {numberOf(block), selectedCsn_, ReadAuthorCode(false)};
    }
    return field;
}

// The order rules: a plain card (a number, no author code) goes first, the card of the previous
// change goes first (result -1), and a plain second card counts for nothing.
int CardReader::orderCards(std::array<CardSlot, 2>& cards) const {
    CardSlot& first = cards[0];
    CardSlot& second = cards[1];
    const auto secondIsPlain = [&] {
        return second.author.empty() && !second.number.empty();
    };
    if (!first.author.empty() && secondIsPlain()) {
        std::swap(first, second);
    }
    if (second.csn == CSN0_ && secondIsPlain()) {
        std::swap(first, second);
        return -1;
    }
    if (secondIsPlain()) {
        second.number.clear();
        second.csn.clear();
    }
    return 0;
}

int CardReader::ReadTwoCards(std::array<CardSlot, 2>& cards) {
    reading_ = readField();
    cards = reading_.cards;
    return reading_.tooMany ? -1 : orderCards(cards);
}

std::string CardReader::contactText(const std::uint8_t record[7]) const {
    const std::string text = hexOf(record, kRecordLength);
    return text == "00000000000000" || text == "FFFFFFFFFFFFFF" ? std::string() : text;
}

std::string CardReader::ReadContactCard() {
    if (duoHandle_ < 0) {
        duoHandle_ = c_.libs.lcInit(kContactUsbPort, 0);
        if (duoHandle_ >= 0) {
            c_.log.writeLog(kLogRun, "lc_init reader opened");
        }
    }
    if (duoHandle_ < 0) {
        return readIccbridge();
    }
    std::uint8_t state = 0;
    const int rc = c_.libs.lcCardState(duoHandle_, 0, state);
    noteContactReader(rc);
    if (readerLost(rc)) {
        // An unplugged reader never answers on its old handle again: the next poll opens the
        // reader anew, so one plugged in again is found without a restart.
        duoHandle_ = -1;
        lastContactResult_ = 0;
        return {};
    }
    if (rc != 0 || state != 1) {
        return {};
    }
    c_.libs.lcSelectCardType(duoHandle_, 0, kSle4442);
    std::uint8_t record[kRecordLength] = {};
    std::uint8_t header[5] = {};
    const int read = c_.libs.lcReadMemory(duoHandle_, 0, kRecordAddress, kRecordLength, record);
    c_.libs.lcReadMemory(duoHandle_, 0, 0, 5, header);
    if (read != 0) {
        c_.log.writeLog(kLogError, "lc_icc_ReadMem failed " + std::to_string(read));
        return {};
    }
    return contactText(record);
}

// The D600 reader is opened and closed on every poll.
std::string CardReader::readIccbridge() {
    const int h = c_.libs.icInitComm(kContactUsbPort);
    if (h < 1) {
        iccStatus_ = -1;
        return {};
    }
    iccStatus_ = 0;
    std::string text;
    if (c_.libs.icStatus(h) == 0) {
        c_.libs.icInitType(h, kD600Sle4442);
        std::uint8_t record[kRecordLength] = {};
        if (c_.libs.icRead(h, kRecordAddress, kRecordLength, record) == 0) {
            text = contactText(record);
        }
    }
    c_.libs.icExitComm(h);
    return text;
}

void CardReader::notify(const std::string& csn, const std::string* author) {
    frontend::Message m;
    m.set("card_id", csn).set("card_csn", csn);
    if (author != nullptr) {
        m.set("card_author", *author);
    }
    m.set("cmd", 1).set("deveceid", c_.settings.deviceSN);
    frontend::SendOptions options;
    options.awaitAnswer = true;
    options.restartSinceSend = true;
    c_.log.addDebug(c_.frontend.send(std::move(m), options));
}

void CardReader::reopen() {
    failCount_ = 0;
    ReaderClose();
    c_.clock.sleepMs(kReopenWaitMs);
    ReaderInit();
}

void CardReader::CardPoll() {
    const std::string contact = ReadContactCard();
    if (contact != lastContact_) {
        c_.log.addDebug("SimCardNo=" + contact.substr(0, 10));
    }
    lastContact_ = contact;
    if (!c_.settings.rfidReader) {
        return;
    }
    if (failCount_ > kPollReopenAfter) {
        reopen();
    }
    const int c = SelectAndCompare(false);
    if (c == -1) {
        failCount_ += 3;
        labCardCSN_ = LangText("没有读卡器");
        labCardNo_.clear();
    } else if (c == -2) {
        failCount_ += 1;
        cardsGone();
        labCardCSN_ = LangText("没卡", "No Card");
        labCardNo_.clear();
    } else if (c == 0) {
        if (lastTagCount_ <= 1) {
            labCardCSN_ = LangText("旧卡", "Old Card");
        }
    } else {
        cardChanged();
    }
}

// The reader is empty: one removal notification for whatever was notified.
void CardReader::cardsGone() {
    notified_.clear();
    if (removalOwed_) {
        removalOwed_ = false;
        notify("", nullptr);
    }
}

// Every card read with a number is notified with its own CSN and author code, once while it lies
// on the reader, whatever lies beside it; a card that cannot be read (another key) or carries the
// number 0000000000 gives nothing. A card that left is forgotten, so placing it again notifies it
// again; the removal waits until the reader is empty, since the front-end's removal names no card.
void CardReader::cardChanged() {
    std::array<CardSlot, 2> cards;
    ReadTwoCards(cards);
    const FieldReading& field = reading_;
    std::erase_if(notified_, [&](const std::string& csn) {
        return std::find(field.listed.begin(), field.listed.end(), csn) == field.listed.end();
    });
    for (const CardSlot& card : field.cards) {
        const bool numbered = !card.number.empty() && card.number != kNoNumber;
        if (numbered &&
            std::find(notified_.begin(), notified_.end(), card.csn) == notified_.end()) {
            notify(card.csn, &card.author);
            notified_.push_back(card.csn);
            removalOwed_ = true;
        }
    }
    CSN0_ = cards[0].csn;
    CSN1_ = cards[1].csn;
    labCardCSN_ = CSN0_;
    labCardNo_ = cards[0].number == kNoNumber ? std::string() : cards[0].number;
}

void CardReader::btnReaderClick() {
    c_.log.addDebug("");
    if (!memberKeySet_) {
        setMemberKey(kDefaultMemberKey);
    }
    // The member key is in the key slot now, from the settings or just set.
    cardCheck_ = kCardCheckValue;
    if (failCount_ > kTestReopenAfter) {
        reopen();
    }
    const int rc = SelectAndCompare(false);
    if (rc == -1) {
        failCount_ += 3;
        c_.log.addDebug("No Reader");
        labCardCSN_.clear();
        labCardNo_.clear();
    } else if (rc == -2) {
        failCount_ += 1;
        labCardCSN_.clear();
        labCardNo_.clear();
    } else if (rc == 0 || rc == 1) {
        const std::string number = ReadCardNumber();
        // The card the test read counts as notified: its leaving is notified.
        removalOwed_ = true;
        if (!CSN0_.empty() &&
            std::find(notified_.begin(), notified_.end(), CSN0_) == notified_.end()) {
            notified_.push_back(CSN0_);
        }
        const std::string author = ReadAuthorCode(true);
        c_.log.addDebug("CardNo=" + number);
        if (!author.empty()) {
            c_.log.addDebug("AuthorCode=" + author);
        }
        labCardCSN_ = CSN0_;
    }
}

} // namespace devctl::iccard
