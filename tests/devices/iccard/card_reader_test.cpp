/*
 * Drives the card reader module through the test rig over a FakeField and checks what each
 * CardPoll sends and shows. A readable card that arrives is notified once, read back through
 * notes() as 'CSN|CSN|author', and an empty field after it gives '||-'. labCardCSN shows the card,
 * no card, an old card left on the reader, or a missing reader. Further tests cover reopening a
 * lost reader after a run of failed polls, the member key and other settings, contact card lines
 * in the debug view, the order of two cards, the reader test button and the status labels.
 */
#include "devices/scanner/scanner.h"
#include "reader_rig.h"

#include <gtest/gtest.h>

namespace devctl::iccard {
namespace {

using test::Block;
using test::FakeField;
using test::FieldCard;

// The member card's author text: its CSN 12345678 followed by bytes 4 to 15 of block 9 (01 to 0C),
// which come after the 5A 4B 3C 2D tag.
constexpr const char* kMemberAuthor = "123456780102030405060708090A0B0C";

// Its number 0012345678 is the first five bytes of block 1 in hex, and it keeps the default member
// key.
FieldCard memberCard() {
    FieldCard c;
    c.csn = {0x12, 0x34, 0x56, 0x78};
    c.block1 = {0x00, 0x12, 0x34, 0x56, 0x78, 0xAA, 0xBB};
    c.block9 = {0x5A, 0x4B, 0x3C, 0x2D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return c;
}

// A second card without the author record.
FieldCard plainCard() {
    // Block 1 gives the number 0000000077; block 9 stays all zero, so its author part is empty.
    FieldCard c;
    c.csn = {0xA1, 0xA2, 0xA3, 0xA4};
    c.block1 = {0x00, 0x00, 0x00, 0x00, 0x77};
    return c;
}

// The rig base supplies the fake field, the frontend log, settings loading and the notes, debug
// and errors views used below.
class CardReaderTest : public ::testing::Test, public test::ReaderRig {};

// The first poll runs with no card; the removal poll between the two presentations makes the
// second one a new card and gives the leave note in the middle.
TEST_F(CardReaderTest, PresentedRemovedAndPresentedAgain) {
    reader().CardPoll();
    EXPECT_EQ(reader().labCardCSN(), LangText("没卡", "No Card"));
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_EQ(reader().labCardCSN(), "12345678");
    EXPECT_EQ(reader().labCardNo(), "0012345678");
    field.cards.clear();
    reader().CardPoll();
    field.cards = {memberCard()};
    reader().CardPoll();
    const std::string present = std::string("12345678|12345678|") + kMemberAuthor;
    EXPECT_EQ(notes(), (std::vector<std::string>{present, "||-", present}));
    // Both presentations and the leave go out as cmd 1 messages, which is why the debug view holds
    // three lines with "cmd":1.
    const auto first = frontend.withCmd(1).front();
    EXPECT_EQ(first.message.getString("deveceid"), "K0042");
    EXPECT_TRUE(first.options.awaitAnswer);
    EXPECT_TRUE(first.options.restartSinceSend);
    // Every sent text goes to the debug view.
    EXPECT_EQ(std::count_if(
                  debug().begin(), debug().end(),
                  [](const std::string& l) { return l.find("\"cmd\":1") != std::string::npos; }),
              3);
}

// Five polls with the same card give a single notification, after which the label shows the
// old-card text and follows a language change on the next poll.
TEST_F(CardReaderTest, CardLeftOnTheReaderIsAnOldCard) {
    field.cards = {memberCard()};
    for (int i = 0; i < 5; ++i) {
        reader().CardPoll();
    }
    EXPECT_EQ(notes().size(), 1u);
    EXPECT_EQ(reader().labCardCSN(), LangText("旧卡", "Old Card"));
    setLanguage(Language::English);
    reader().CardPoll();
    EXPECT_EQ(reader().labCardCSN(), "Old Card");
    setLanguage(Language::GB);
}

// One card's blocks 1 and 9, and the notes its presentation must give.
struct CardCase {
    const char* what;
    Block block1;
    Block block9;
    std::vector<std::string> notes;
};

// A block 9 tag ending in 2E instead of 2D gives an empty author, and the all-zero number gives no
// notification at all.
TEST_F(CardReaderTest, NumberAndAuthorDecideTheNotification) {
    const Block tagged{0x5A, 0x4B, 0x3C, 0x2D, 0xF0, 0xE1, 0xD2, 0xC3,
                       0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B};
    const CardCase cases[] = {
        {"author record",
         {0x01, 0x02, 0x03, 0x04, 0x05},
         tagged,
         {"12345678|12345678|12345678F0E1D2C3B4A5968778695A4B"}},
        {"no author tag",
         {0x01, 0x02, 0x03, 0x04, 0x05},
         {0x5A, 0x4B, 0x3C, 0x2E},
         {"12345678|12345678|"}},
        {"number 0000000000", {0, 0, 0, 0, 0, 0x11, 0x22}, tagged, {}},
    };
    // Clearing the sent log and polling an empty field after each case makes each case's card
    // arrive as new.
    for (const auto& c : cases) {
        frontend.sent.clear();
        FieldCard card = memberCard();
        card.block1 = c.block1;
        card.block9 = c.block9;
        field.cards = {card};
        reader().CardPoll();
        EXPECT_EQ(notes(), c.notes) << c.what;
        field.cards.clear();
        reader().CardPoll();
    }
}

TEST_F(CardReaderTest, MemberKeyComesFromTheSettings) {
    field.cards = {memberCard()};
    // The rig's key is replaced by one the member card does not have, so its login fails.
    load("MemberKey=FFFFFFFFFFFF\n");
    reader().CardPoll();
    EXPECT_TRUE(notes().empty()) << "a card of another key gives nothing";

    field.cards.clear();
    reader().CardPoll();
    // Lowercase hex is accepted and these bytes match kMemberKey; the empty poll before it makes
    // the card count as new again.
    load("MemberKey=c4a1d6c4a1d6\n");
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(CardReaderTest, BadKeyTextIsLoggedWithoutTheKey) {
    // A key with non-hex digits is rejected and logged, and no error line may quote any part of
    // it, such as C4A1D6.
    load("MemberKey=C4A1D6C4A1ZZ\nAuthorTag=XYZ\n");
    const auto& lines = errors();
    const bool keyLine = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("MemberKey is not 12 hexadecimal digits") != std::string::npos;
    });
    EXPECT_TRUE(keyLine);
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("C4A1D6"), std::string::npos) << l;
    }
    // The key loaded before stays in use.
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_EQ(notes().size(), 1u);
}

// After one good read the reader vanishes; 21 polls keep the handle and show no card, and the 22nd
// poll reopens, counting two opens, and then shows the no-reader text.
TEST_F(CardReaderTest, ReaderGoneGivesNoCardUntilTheReopen) {
    field.cards = {memberCard()};
    reader().CardPoll();
    field.readerPresent = false;
    // With its handle still open a vanished reader shows no card, 1 on the fail counter each.
    for (int i = 0; i < 21; ++i) {
        reader().CardPoll();
    }
    EXPECT_EQ(reader().labCardCSN(), LangText("没卡", "No Card"));
    const int opensBefore = field.opens;
    reader().CardPoll();
    EXPECT_EQ(field.opens - opensBefore, 2) << "the reopen and the select's open";
    EXPECT_EQ(reader().labCardCSN(), LangText("没有读卡器"));
    // Only the first arrival and the leave are notified; the failed polls add nothing.
    EXPECT_EQ(notes(),
              (std::vector<std::string>{std::string("12345678|12345678|") + kMemberAuthor, "||-"}));
}

TEST_F(CardReaderTest, NoReaderShowsItAndReopensAfterTwentyFails) {
    // The reader is closed and absent from the start, so each poll tries an open that fails.
    field.readerPresent = false;
    reader().ReaderClose();
    const int opensBefore = field.opens;
    for (int i = 0; i < 8; ++i) {
        reader().CardPoll();
    }
    EXPECT_EQ(reader().labCardCSN(), LangText("没有读卡器"));
    EXPECT_TRUE(notes().empty());
    // Each poll tries to open (handle -1); the 8th poll (counter 21) closes and opens once more.
    EXPECT_EQ(field.opens - opensBefore, 9);
    // The failing open is logged once, not once per poll.
    EXPECT_EQ(std::count_if(errors().begin(), errors().end(),
                            [](const std::string& l) {
                                return l.find("ReaderInit no contactless reader") !=
                                       std::string::npos;
                            }),
              1);
    // The no-reader text has only a GB form, so in English the label is empty.
    setLanguage(Language::English);
    reader().CardPoll();
    EXPECT_EQ(reader().labCardCSN(), "");
    setLanguage(Language::GB);

    // Once the reader is back, the next poll opens it and notifies the card.
    field.readerPresent = true;
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(CardReaderTest, RfidOffReadsOnlyTheContactCard) {
    // With the contactless reader off in the settings, the card on it is never read and the label
    // stays empty.
    settings.rfidReader = false;
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(reader().labCardCSN(), "");
}

// Builds 256 zero bytes except addresses 248 to 254: with fill 0 each holds its own address (F8 to
// FE), otherwise the fill byte.
std::array<std::uint8_t, 256> contactMemory(std::uint8_t fill) {
    std::array<std::uint8_t, 256> m{};
    for (int i = 248; i < 255; ++i) {
        m[static_cast<std::size_t>(i)] = fill == 0 ? static_cast<std::uint8_t>(i) : fill;
    }
    return m;
}

TEST_F(CardReaderTest, ContactCardInAndOutGivesTwoMemoLines) {
    // Runs once through the dual-interface reader and once through the d600 reader; inserting
    // gives one line with the card text and removing gives one empty line, while the repeated poll
    // with the card still in adds none.
    for (const bool d600 : {false, true}) {
        debug().clear();
        field.duoPresent = !d600;
        field.d600Present = d600;
        reader().CardPoll();
        field.contactCard = contactMemory(0);
        reader().CardPoll();
        reader().CardPoll();
        field.contactCard.reset();
        reader().CardPoll();
        // The memo line shows five bytes, F8 to FC, where ReadContactCard returns seven.
        EXPECT_EQ(debug(), (std::vector<std::string>{"SimCardNo=F8F9FAFBFC", "SimCardNo="}))
            << (d600 ? "D600" : "dual reader");
    }
}

TEST_F(CardReaderTest, DualReaderUnpluggedIsOpenedAgainWhenItIsBack) {
    // Keeps error lines from their lc_ part onward, so only the dual-reader library's messages are
    // compared.
    const auto contactLines = [this] {
        std::vector<std::string> lines;
        for (const std::string& l : errors()) {
            if (l.find("lc_") != std::string::npos) {
                lines.push_back(l.substr(l.find("lc_")));
            }
        }
        return lines;
    };
    field.contactCard = contactMemory(0);
    reader().CardPoll();
    // Unplugging drops the fake's handle, so the next card-state request answers 417 and the card
    // reads as gone.
    field.duoPresent = false;
    for (int i = 0; i < 5; ++i) {
        reader().CardPoll();
    }
    field.duoPresent = true;
    reader().CardPoll();
    reader().CardPoll();
    // One open, one logged 417 for the five unplugged polls, and one reopen once the reader is
    // back.
    EXPECT_EQ(contactLines(),
              (std::vector<std::string>{"lc_init reader opened", "lc_iccGetCardState 417",
                                        "lc_init reader opened"}));
    EXPECT_EQ(debug(), (std::vector<std::string>{"SimCardNo=F8F9FAFBFC",
                                                 "SimCardNo=", "SimCardNo=F8F9FAFBFC"}));

    // The reader's own refusal says nothing of the link: the handle stays.
    const int opens = field.duoOpens;
    // A nonzero status from the reader itself, with the handle still valid, must not cause a
    // reopen; the two refusals are logged once and the recovery once, taking the lines from 3 to
    // 5.
    field.duoResult = 0x21;
    reader().CardPoll();
    reader().CardPoll();
    field.duoResult = 0;
    reader().CardPoll();
    EXPECT_EQ(field.duoOpens, opens);
    EXPECT_EQ(contactLines().size(), 5u) << "the refusal and the good answer after it";
}

// All-FF and all-zero records both count as blank; only the ascending record gives the seven bytes
// 248 to 254 in hex.
TEST_F(CardReaderTest, BlankContactRecordsGiveNoText) {
    auto zeros = contactMemory(0);
    // Zeroes the record bytes too, leaving a memory that is all zeros.
    std::fill(zeros.begin() + 248, zeros.begin() + 255, 0);
    const struct {
        std::array<std::uint8_t, 256> memory;
        const char* text;
    } cases[] = {
        {contactMemory(0xFF), ""},
        {zeros, ""},
        {contactMemory(0), "F8F9FAFBFCFDFE"},
    };
    for (const auto& c : cases) {
        field.contactCard = c.memory;
        EXPECT_EQ(reader().ReadContactCard(), c.text);
    }
}

// A run of polls, each with its own set of cards, and the notes the whole run must give.
struct FieldSequence {
    const char* what;
    std::vector<std::vector<FieldCard>> polls; // the cards on the reader at each poll
    std::vector<std::string> notes;
};

// A leave note comes only when the field is empty; a card of another key or a poll with more than
// two cards adds nothing, and a card that leaves one of two and comes back is notified again.
TEST_F(CardReaderTest, EveryCardOnTheReaderIsNotifiedOnceAndItsLeaving) {
    const FieldCard member = memberCard();
    FieldCard member2 = memberCard();
    member2.csn = {0x21, 0x43, 0x65, 0x87};
    const FieldCard plain = plainCard();
    FieldCard plain2 = plainCard();
    plain2.csn = {0xB1, 0xB2, 0xB3, 0xB4};
    FieldCard foreign = plainCard();
    foreign.csn = {0xF1, 0xF2, 0xF3, 0xF4};
    foreign.key = {1, 2, 3, 4, 5, 6};
    const std::string m = std::string("12345678|12345678|") + kMemberAuthor;
    const std::string m2 = "21436587|21436587|214365870102030405060708090A0B0C";
    const std::string p = "A1A2A3A4|A1A2A3A4|";
    const std::string p2 = "B1B2B3B4|B1B2B3B4|";
    const std::string gone = "||-";
    // In "A, A+B, none, A" the member is notified, then member2 when it joins, the leave when the
    // field empties, and the member again as a new card.
    const FieldSequence cases[] = {
        {"a card of another key joins the member",
         {{member}, {member, foreign}, {member, foreign}, {}},
         {m, gone}},
        {"A, A+B, none, A", {{member}, {member, member2}, {}, {member}}, {m, m2, gone, m}},
        {"more than two cards, then none", {{member}, {member, plain, plain2}, {}}, {m, gone}},
        {"a member joining listed first", {{member}, {member2, member}, {}}, {m, m2, gone}},
        {"a plain card joining listed first", {{member}, {plain, member}, {}}, {m, p, gone}},
        {"a plain card joining the member", {{member}, {member, plain}, {}}, {m, p, gone}},
        {"two plain cards at once", {{}, {plain, plain2}, {}}, {p, p2, gone}},
        {"one of two leaves and comes back",
         {{member, member2}, {member}, {member, member2}, {}},
         {m, m2, m2, gone}},
        {"the second of two placed again alone",
         {{member, member2}, {}, {member2}},
         {m, m2, gone, m2}},
        {"the member swapped for a card of another key", {{member}, {foreign}, {}}, {m, gone}},
        {"a card of another key alone", {{foreign}, {}}, {}},
        {"three cards, then two of them",
         {{member, plain, plain2}, {member, plain}, {}},
         {m, p, gone}},
    };
    // Each case ends with an empty poll, so the next case starts from an empty field.
    for (const auto& c : cases) {
        frontend.sent.clear();
        for (const auto& cards : c.polls) {
            field.cards = cards;
            reader().CardPoll();
        }
        EXPECT_EQ(notes(), c.notes) << c.what;
        field.cards.clear();
        reader().CardPoll();
    }
}

// With three cards on the reader the poll notifies nothing and ReadTwoCards reports -1.
TEST_F(CardReaderTest, MoreThanTwoCardsGiveNothing) {
    FieldCard third = plainCard();
    third.csn = {0xB1, 0xB2, 0xB3, 0xB4};
    field.cards = {memberCard(), plainCard(), third};
    reader().CardPoll();
    EXPECT_TRUE(notes().empty());
    std::array<CardSlot, 2> cards;
    EXPECT_EQ(reader().ReadTwoCards(cards), -1);
}

// previousCsn0, when set, names the card the setup change has just recorded; result, first and
// second are ReadTwoCards' return value and slots.
struct OrderCase {
    const char* what;
    std::vector<FieldCard> field;
    std::string previousCsn0; // CSN0 of the previous change
    int result;
    CardSlot first;
    CardSlot second;
};

TEST_F(CardReaderTest, TwoCardsFollowTheOrderRules) {
    FieldCard plainB = plainCard();
    plainB.csn = {0xB1, 0xB2, 0xB3, 0xB4};
    plainB.block1 = {0x00, 0x00, 0x00, 0x00, 0x66};
    // A CardSlot holds number, CSN and author; a plain card's number comes from its block 1, e.g.
    // 0000000066 for plainB.
    const CardSlot member{"0012345678", "12345678", kMemberAuthor};
    const CardSlot plainA{"0000000077", "A1A2A3A4", ""};
    const CardSlot plainBSlot{"0000000066", "B1B2B3B4", ""};
    const OrderCase cases[] = {
        {"rule 1: the plain card moves first", {memberCard(), plainCard()}, "", 0, plainA, member},
        {"plain card listed first stays first", {plainCard(), memberCard()}, "", 0, plainA, member},
        {"rule 3: a second plain card is dropped", {plainCard(), plainB}, "", 0, plainA, {}},
        {"rule 2: the card of the previous change goes first",
         {plainCard(), plainB},
         "B1B2B3B4",
         -1,
         plainBSlot,
         plainA},
    };
    // The setup SelectAndCompare sees either an empty field or plainB, which it records as the
    // previous change; then the case's cards are read.
    for (const auto& c : cases) {
        field.cards = {};
        if (!c.previousCsn0.empty()) {
            field.cards = {plainB};
        }
        reader().SelectAndCompare(true);
        field.cards = c.field;
        std::array<CardSlot, 2> cards;
        // Only the case with a previous change returns -1; the others return 0.
        EXPECT_EQ(reader().ReadTwoCards(cards), c.result) << c.what;
        EXPECT_EQ(cards[0], c.first) << c.what;
        EXPECT_EQ(cards[1], c.second) << c.what;
    }
}

TEST_F(CardReaderTest, ReaderTestReadsNumberAndAuthor) {
    field.cards = {memberCard()};
    // The reader test writes an empty line, the number and the author to the debug view and shows
    // the CSN.
    reader().btnReaderClick();
    EXPECT_EQ(debug(), (std::vector<std::string>{"", "CardNo=0012345678",
                                                 std::string("AuthorCode=") + kMemberAuthor}));
    EXPECT_EQ(reader().labCardCSN(), "12345678");

    debug().clear();
    FieldCard blank = memberCard();
    // This block 1 gives no number, and with block 9 all zero there is no author line.
    blank.block1 = {0xFF, 0xFF, 0x00, 0x00, 0x01};
    blank.block9 = {};
    field.cards = {blank};
    reader().btnReaderClick();
    EXPECT_EQ(debug(), (std::vector<std::string>{"", "CardNo="}));

    debug().clear();
    // With no reader the test writes only No Reader after the empty line.
    field.readerPresent = false;
    reader().ReaderClose();
    reader().btnReaderClick();
    EXPECT_EQ(debug(), (std::vector<std::string>{"", "No Reader"}));
}

TEST_F(CardReaderTest, EmptyMemberKeyIsSetByTheFirstReaderTest) {
    // With an empty member key the card cannot be read and cardCheck stays 0; the reader test sets
    // a key, after which a new presentation is notified.
    load("MemberKey=\n");
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(reader().cardCheck(), 0);
    reader().btnReaderClick();
    EXPECT_NE(reader().cardCheck(), 0);
    field.cards.clear();
    reader().CardPoll();
    field.cards = {memberCard()};
    reader().CardPoll();
    EXPECT_FALSE(notes().empty());
}

TEST_F(CardReaderTest, TitleBarShowsTheCardCheckValueOnceTheReaderTestRan) {
    // The title bar shows 0000 until the reader test has run, then the card check value.
    loop.slowTick();
    EXPECT_EQ(lblStatus, "0000");
    reader().btnReaderClick();
    loop.slowTick();
    EXPECT_EQ(lblStatus, "5AA5");
}

// Label11, on the scanner's page, stands for the scanner and the contactless reader.
TEST_F(CardReaderTest, ScannerLabelIsConnectedWhileTheReaderIsOpen) {
    // The label reads connected while the contactless reader is open, missing once it is closed or
    // its reopen fails, and connected again after a good reopen or when scanner data arrives.
    scanner::Scanner scanner(env);
    const StatusLabel connected{LangText("扫码/读卡器--连接"), false};
    const StatusLabel missing{LangText("扫码/读卡器--末连接"), true};
    EXPECT_EQ(scanner.statusLabel(), connected);
    field.readerPresent = false;
    reader().ReaderClose();
    EXPECT_EQ(scanner.statusLabel(), missing);
    reader().CardPoll();
    EXPECT_EQ(scanner.statusLabel(), missing) << "the open failed";
    field.readerPresent = true;
    reader().CardPoll();
    EXPECT_EQ(scanner.statusLabel(), connected);
    field.readerPresent = false;
    reader().ReaderClose();
    scanner.receive(2, "QR");
    EXPECT_EQ(scanner.statusLabel(), connected) << "scanner data arrived";
}

TEST_F(CardReaderTest, LibrariesGetTheirSettings) {
    // DuoReaderKey's 16 hex digits become four 16-bit words, 0001 0002 0003 000A = 1, 2, 3, 10,
    // DuoReaderDelta 1234 is read as hex 0x1234, and the contact slot keeps its default name when
    // the settings leave it out.
    load("MifareReader=Virtual PCD\nPcscReaderPICC=My PICC\nDuoReaderKey=000100020003000A\n"
         "DuoReaderDelta=1234\n");
    EXPECT_EQ(configured.mifareReader, "Virtual PCD");
    EXPECT_EQ(configured.contactReader, "");
    EXPECT_EQ(configured.pcscContactSlot, "ACS ACR1281 1S Dual Reader ICC 0");
    EXPECT_EQ(configured.pcscContactlessSlot, "My PICC");
    EXPECT_EQ(configured.duoKey, (std::array<std::uint16_t, 4>{1, 2, 3, 10}));
    EXPECT_EQ(configured.duoDelta, 0x1234);
}

TEST_F(CardReaderTest, TheLoopPollsEverySeventhTickAfterTheStart) {
    // 105 slow ticks must reach a poll, and the card that lies there through all of them is
    // notified once.
    field.cards = {memberCard()};
    for (int i = 0; i < 105; ++i) {
        loop.slowTick();
    }
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(CardReaderTest, Acr1281ReadsTheCardNumber) {
    // Switching the kind moves reading to the acr1281 calls; ReaderInit reports 1 and the number
    // reads as with the other reader, or empty without a card.
    reader().setReaderKind(kAcr1281U);
    EXPECT_EQ(reader().ReaderInit(), 1);
    field.cards = {memberCard()};
    EXPECT_EQ(reader().ReadCardNumber(), "0012345678");
    field.cards.clear();
    EXPECT_EQ(reader().ReadCardNumber(), "");
}

} // namespace
} // namespace devctl::iccard
