/*
 * Checks the dispenser's card handlers against a simulated dispenser by delivering front-end
 * messages, then reading the dispenser codes sent, the replies and reports queued for the
 * front-end, and the simulated device's state. The fixture registers the handlers and brings the
 * rig to a normal idle state, so each test sees only its own traffic. One subclass gives the
 * device a different sector key to test key replacement through an encrypted "sCardPassword".
 * Another marks each journal line with how many messages had been sent, which shows whether a
 * record comes before or after a given reply.
 */
#include "core/codec.h"
#include "devices/dispenser/card_commands.h"
#include "tests/devices/dispenser/dispenser_rig.h"
#include "tests/support/openssl_legacy.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace devctl::dispenser {
namespace {

using test::DispenserRig;
using test::Events;
using Codes = std::vector<int>;
namespace disp = devctl::dispenser;

// Binding the reference at namespace scope calls instance() during static initialization, before
// any test runs; nothing reads it afterwards, hence [[maybe_unused]].
[[maybe_unused]] test::OpenSslProviders& gProviders = test::OpenSslProviders::instance();

// Reads two hex digits per byte, so "A55A" gives 0xA5 0x5A; a lone trailing digit is dropped
// because the loop needs i + 1 < size, and std::stoi throws on a pair with no leading hex digit.
std::string bytesOf(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Two-key triple DES (EDE, K1 K2 K1) in ECB without padding, as the front-end encrypts.
std::string encrypt3Des(std::string_view key16, std::string_view plain) {
    // The output buffer has a spare 16 bytes beyond the input for any final block; with padding
    // off, EVP_EncryptFinal_ex writes nothing and fails unless the input is a whole number of
    // 8-byte blocks.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key16.data());
    // The && chain stops at the first failing OpenSSL step, and the context is freed either way;
    // on failure the test is marked failed and whatever was written is returned.
    const bool ok =
        ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, k, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "OpenSSL 3DES failed";
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

// "sCardPassword" carrying a new card key: 16 plain bytes whose hex digits 5 to 16 are the key,
// encrypted under the transport key padded with zeros to 16 bytes.
std::string cardPassword(const std::string& newKey, const std::string& transportKey) {
    // 2 marker bytes, 6 key bytes from 12 hex digits and 8 filler bytes make 16 bytes, two DES
    // blocks, so the ciphertext is 32 hex digits, the length the key tests require.
    const std::string plain = bytesOf("A55A" + newKey + "1122334455667788");
    std::string key = bytesOf(transportKey);
    // resize pads a short transport key with zeros and would also cut a longer one to the 16 bytes
    // two-key 3DES takes.
    key.resize(16, '\0');
    return toHex(encrypt3Des(key, plain));
}

// A message carrying only its "cmd"; tests add fields such as "result_code" when they need them.
Message command(int cmd) {
    Message m;
    m.set("cmd", cmd);
    return m;
}

// The dispenser rig with the card handlers on its front-end port.
class CardHandlersTest : public ::testing::Test {
  protected:
    // The label callback captures this, so each text the handlers show lands in the label vector
    // that the key tests compare against "****".
    explicit CardHandlersTest(sim::DispenserModel::Options device = {}) : rig(device) {
        registerCardHandlers(rig.frontend, rig.dispenser, rig.keys, rig.statuses, rig.log,
                             [this](const std::string& text) { label.push_back(text); });
        // The reset answer and the first status poll each need a settle; newCodes() and
        // events.clear() then discard this start-up traffic.
        rig.dispenser.duty33(); // start-up reset answered
        rig.settle();
        rig.dispenser.poll(); // the first status check: normal, idle
        rig.settle();
        rig.newCodes();
        rig.events.clear();
    }

    // ASSERT_TRUE in a void helper returns from the helper only, and the serialized message names
    // which delivery was refused.
    void deliver(const Message& m) {
        ASSERT_TRUE(rig.frontend.deliver(m)) << m.serialize();
        rig.settle();
    }

    DispenserRig rig;
    std::vector<std::string> label;
};

// Both verdicts end the same way, with code 12 and the card at the mouth, so the front-end's
// answer does not change the hand-out. Events and sent messages are cleared each pass, and the
// card is taken so the next pass starts with an empty mouth.
TEST_F(CardHandlersTest, DispenseRepliesMovesTwiceReadsReportsAndHandsOut) {
    for (const char* verdict : {"400", "401"}) {
        SCOPED_TRACE(verdict);
        rig.events.clear();
        rig.frontend.sent.clear();
        deliver(command(5));
        // Two move frames (9, 9) come before the remaining codes, and the reply goes out at once
        // with result 400, before the card is read and reported.
        EXPECT_EQ(rig.newCodes(), (Codes{9, 9, 7, 4, 6, 8, 2}));
        EXPECT_EQ((Events(rig.events.begin(), rig.events.begin() + 3)),
                  (Events{"msg:5", "frame:9", "frame:9"}));
        const auto& reply = rig.frontend.sent.front();
        EXPECT_EQ(reply.message.serialize(),
                  "{\"cmd\":5,\"message\":\"\",\"PrintStauts\":-1,\"result_code\":\"400\","
                  "\"SailCardStauts\":0,\"SailCoinStauts\":1,\"SaveCoinStauts\":1}");

        const auto reports = rig.frontend.withCmd(2);
        ASSERT_EQ(reports.size(), 1U);
        const std::string card = rig.device.cardNumber();
        EXPECT_EQ(reports[0].message.serialize(), "{\"card_id\":\"" + card +
                                                      "\",\"cmd\":2,\"deveceid\":\"SIM0001\","
                                                      "\"result_code\":\"400\"}");
        EXPECT_TRUE(reports[0].options.awaitAnswer);
        EXPECT_TRUE(reports[0].options.restartSinceSend);
        EXPECT_TRUE(rig.debugHas(gbk("读卡显示") + card));
        EXPECT_TRUE(rig.debugHasLines({"Send Card_no", reports[0].message.serialize()}));
        // The dispenser stays pending until the front-end answers the cmd 2 report.
        EXPECT_TRUE(rig.dispenser.pending());

        Message answer = command(2);
        answer.set("result_code", verdict);
        deliver(answer);
        EXPECT_EQ(rig.newCodes(), (Codes{12}));
        EXPECT_EQ(rig.device.position(), sim::DispenserModel::Position::Mouth);
        EXPECT_EQ(rig.dispenser.currentCode(), disp::kHold);
        EXPECT_FALSE(rig.dispenser.pending());
        ASSERT_TRUE(rig.device.takeCard());
    }
    // The card key is sent in two frames and shown nowhere.
    for (const auto& [memo, lines] : rig.memo.lines) {
        for (const auto& l : lines) {
            EXPECT_EQ(l.find(test::kDefaultCardKey), std::string::npos) << l;
        }
    }
}

// The device is silent, so nothing moves on. Only a card status of 2 gives one move frame; 0, 1, 3
// and -1 each give two. Every case still waits for a cmd 2 answer.
TEST_F(CardHandlersTest, DispenseMovesOnceWhenTheStackerIsReportedEmpty) {
    for (const int card : {2, 0, 1, 3, -1}) {
        SCOPED_TRACE(card);
        rig.device.setSilent(true);
        rig.events.clear();
        rig.statuses.card = card;
        deliver(command(5));
        const Events expected =
            card == 2 ? Events{"msg:5", "frame:9"} : Events{"msg:5", "frame:9", "frame:9"};
        EXPECT_EQ(rig.events, expected);
        EXPECT_EQ(rig.dispenser.expectedReplyCmd(), 2);
    }
}

// Command 12 sends its first move before its reply, reports with cmd 13 and awaits cmd 13; that
// answer has no result_code and still hands the card out with code 12.
TEST_F(CardHandlersTest, Variant1SendsTheFirstMoveBeforeItsReplyAndReportsAs13) {
    deliver(command(12));
    EXPECT_EQ((Events(rig.events.begin(), rig.events.begin() + 3)),
              (Events{"frame:9", "msg:12", "frame:9"}));
    EXPECT_EQ(rig.frontend.sent.front().message.serialize(),
              "{\"cmd\":12,\"message\":\"\",\"PrintStauts\":-1,\"result_code\":\"400\","
              "\"SaiLCardStauts\":0,\"SailCoinStauts\":1,\"SaveCoinStauts\":1}");
    const auto reports = rig.frontend.withCmd(13);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].message.getString("card_id"), rig.device.cardNumber());
    EXPECT_EQ(rig.dispenser.expectedReplyCmd(), 13);
    rig.newCodes();
    deliver(command(13));
    EXPECT_EQ(rig.newCodes(), (Codes{12}));
    EXPECT_EQ(rig.device.position(), sim::DispenserModel::Position::Mouth);
}

// Commands 5 and 12 map to refusal codes 21 and 31. The final code 10 replaces the hand-out code 2
// and raises the box count by one. The refusal is sent without awaiting an answer and is written
// to the debug log.
TEST_F(CardHandlersTest, ARefusedKeyRecyclesTheNewCardAndAnswersWithTheVariantsCode) {
    struct RefusalCase {
        int cmd;
        int refusal;
    };
    for (const auto& c : {RefusalCase{5, 21}, RefusalCase{12, 31}}) {
        SCOPED_TRACE(c.cmd);
        rig.device.setRefuseKey(true);
        rig.newCodes();
        // Read per pass because the first pass has already added one card to the box.
        const int boxBefore = rig.device.boxCount();
        deliver(command(c.cmd));
        EXPECT_EQ(rig.newCodes(), (Codes{9, 9, 7, 4, 6, 8, 10}));
        EXPECT_EQ(rig.device.boxCount(), boxBefore + 1);
        const auto refusals = rig.frontend.withCmd(c.refusal);
        ASSERT_EQ(refusals.size(), 1U);
        EXPECT_EQ(refusals[0].message.serialize(),
                  "{\"cmd\":" + std::to_string(c.refusal) +
                      ",\"message\":\"passfault\",\"PrintStauts\":-1,\"result_code\":\"401\","
                      "\"SaiLCardStauts\":0,\"SailCoinStauts\":1,\"SaveCoinStauts\":1}");
        EXPECT_FALSE(refusals[0].options.awaitAnswer);
        EXPECT_FALSE(refusals[0].options.unchecked);
        EXPECT_TRUE(rig.debugHas(refusals[0].message.serialize()));
        EXPECT_EQ(rig.dispenser.currentCode(), disp::kIdle);
    }
}

// The reply to command 6 carries a "sign" field even with signMessage false. A duty33 before any
// card is inserted reports nothing; after insertion, the card is read and reported with cmd 3. The
// cmd 3 answer recycles it with code 10, leaving collect mode and the dispenser idle.
TEST_F(CardHandlersTest, CollectOpensTheMouthReadsTheInsertedCardAndRecyclesIt) {
    deliver(command(6));
    ASSERT_GE(rig.events.size(), 2U);
    EXPECT_EQ((Events(rig.events.begin(), rig.events.begin() + 2)), (Events{"msg:6", "frame:15"}));
    const auto& reply = rig.frontend.sent.front();
    EXPECT_EQ(reply.message.serialize(),
              "{\"cmd\":6,\"message\":\"\",\"PrintStauts\":-1,\"result_code\":\"400\","
              "\"SaiLCardStauts\":0,\"SailCoinStauts\":1,\"SaveCoinStauts\":1,\"sign\":12345677}");
    EXPECT_FALSE(reply.options.signMessage);
    EXPECT_TRUE(rig.dispenser.waitingForCard());
    EXPECT_EQ(rig.dispenser.expectedReplyCmd(), 3);

    rig.dispenser.duty33();
    rig.settle();
    EXPECT_TRUE(rig.frontend.withCmd(3).empty());
    ASSERT_TRUE(rig.device.insertCard("0A0B0C0D0E0F10"));
    rig.newCodes();
    rig.dispenser.duty33();
    rig.settle();
    EXPECT_EQ(rig.newCodes(), (Codes{3, 5, 4, 6, 8, 2}));
    const auto reports = rig.frontend.withCmd(3);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].message.serialize(),
              "{\"card_id\":\"0A0B0C0D0E0F10\",\"cmd\":3,\"deveceid\":\"SIM0001\","
              "\"result_code\":\"400\"}");

    deliver(command(3));
    EXPECT_EQ(rig.newCodes(), (Codes{10}));
    EXPECT_EQ(rig.device.boxCount(), 1);
    EXPECT_FALSE(rig.dispenser.collectMode());
    EXPECT_EQ(rig.dispenser.currentCode(), disp::kIdle);
}

// A card already in the mouth is drawn in when the mouth opens, so the dispenser is not left
// waiting for one.
TEST_F(CardHandlersTest, ARefusedKeyHandsAReturnedCardBackWithCmd31) {
    rig.device.setRefuseKey(true);
    ASSERT_TRUE(rig.device.insertCard("0A0B0C0D0E0F10"));
    deliver(command(6)); // the card held in the mouth is drawn in as the mouth opens
    EXPECT_FALSE(rig.dispenser.waitingForCard());
    rig.newCodes();
    // Nothing reads the card until the poll's check after a long silence finds it.
    rig.dispenser.poll();
    EXPECT_EQ(rig.newCodes(), Codes{});
    // A first poll sends nothing; with 801 counted since the last dispenser reply, the next poll
    // reads the card. The refused key then sends it back to the mouth with code 12 and cmd 31.
    rig.counters.sinceDispenserReply = 801;
    rig.dispenser.poll();
    rig.settle();
    EXPECT_EQ(rig.newCodes(), (Codes{3, 5, 4, 6, 8, 12}));
    EXPECT_EQ(rig.device.position(), sim::DispenserModel::Position::Mouth);
    EXPECT_EQ(rig.frontend.withCmd(31).size(), 1U);
}

// 300 timeout duties pass without a time-out and the 301st sends it. The message is "passfault",
// is marked unchecked, and is followed by a reset code. Commands 6 and 12 both use 31.
TEST_F(CardHandlersTest, ASilentDispenserTimesOutWithTheOperationsCode) {
    struct SilentCase {
        int cmd;
        int timeoutCmd;
    };
    for (const auto& c : {SilentCase{5, 21}, SilentCase{6, 31}, SilentCase{12, 31}}) {
        SCOPED_TRACE(c.cmd);
        rig.device.setSilent(true);
        rig.frontend.sent.clear();
        deliver(command(c.cmd));
        rig.newCodes();
        for (int tick = 0; tick < 300; ++tick) {
            rig.dispenser.timeoutDuty();
        }
        EXPECT_TRUE(rig.frontend.withCmd(c.timeoutCmd).empty());
        rig.dispenser.timeoutDuty();
        const auto timeouts = rig.frontend.withCmd(c.timeoutCmd);
        ASSERT_EQ(timeouts.size(), 1U);
        EXPECT_EQ(timeouts[0].message.getString("message"), "passfault");
        EXPECT_TRUE(timeouts[0].options.unchecked);
        EXPECT_EQ(rig.newCodes(), (Codes{disp::kReset}));
    }
}

// Closing the mouth is the other command whose frame goes out before its reply.
TEST_F(CardHandlersTest, CloseMouthSendsCode5BeforeItsReply) {
    deliver(command(15));
    EXPECT_EQ((Events(rig.events.begin(), rig.events.begin() + 2)), (Events{"frame:5", "msg:15"}));
    EXPECT_EQ(rig.frontend.sent.front().message.serialize(),
              "{\"cmd\":15,\"message\":\"\",\"PrintStauts\":-1,\"result_code\":\"400\","
              "\"SaiLCardStauts\":0,\"SailCoinStauts\":1,\"SaveCoinStauts\":1}");
}

// A result code on cmd 1 starts no frame and no message.
TEST_F(CardHandlersTest, AnswerToACardReportDoesNothing) {
    Message m = command(1);
    m.set("result_code", "400");
    deliver(m);
    EXPECT_TRUE(rig.events.empty());
}

class CardKeyTest : public CardHandlersTest {
  protected:
    // The device's sector key equals the key the key tests install, so a dispense with the
    // replaced key is accepted.
    static sim::DispenserModel::Options newKeyDevice() {
        sim::DispenserModel::Options o;
        o.sectorKey = "0123456789AB";
        return o;
    }
    CardKeyTest() : CardHandlersTest(newKeyDevice()) {}

    Message keyMessage(int cmd, const std::string& password) {
        Message m = command(cmd);
        m.set("result_code", "400").set("sCardPassword", password);
        return m;
    }
};

// The card key is reset before each of commands 7, 11 and 14, so each must replace it on its own.
// The label shows only "****", and no reply is sent. The next dispense sends exactly one load-key
// frame with the new key, and it reaches the cmd 2 report.
TEST_F(CardKeyTest, A32DigitKeyReplacesTheCardKeyOfTheNextDispense) {
    for (const int cmd : {7, 11, 14}) {
        SCOPED_TRACE(cmd);
        rig.keys.cardKey = test::kDefaultCardKey;
        label.clear();
        const std::string password = cardPassword("0123456789AB", rig.keys.transport);
        ASSERT_EQ(password.size(), 32U);
        deliver(keyMessage(cmd, password));
        EXPECT_EQ(rig.keys.cardKey, "0123456789AB");
        EXPECT_TRUE(rig.keys.replaced);
        EXPECT_EQ(label, (std::vector<std::string>{"****"}));
        EXPECT_TRUE(rig.frontend.sent.empty());
    }
    deliver(command(5));
    const auto keyFrames = std::count_if(rig.frames.begin(), rig.frames.end(), [](const auto& f) {
        return f.code == disp::kLoadKey && f.hex == disp::frameHex(disp::kLoadKey, "0123456789AB");
    });
    EXPECT_EQ(keyFrames, 1);
    EXPECT_EQ(rig.frontend.withCmd(2).size(), 1U);
}

// Wrong lengths and an empty value leave the key without an error entry. A 32-digit value that is
// not hex, or that decrypts to too few digits, logs "card key unchanged" but never the password
// itself. The error file is deleted after each case so the next case reads only its own entries.
TEST_F(CardKeyTest, OtherLengthsAndNonHexValuesLeaveTheKeyUnchanged) {
    const std::string good = cardPassword("0123456789AB", rig.keys.transport);
    struct KeyCase {
        const char* name;
        std::string password;
        bool errorLogged;
    };
    const KeyCase cases[] = {
        {"31 characters", good.substr(0, 31), false},
        {"33 characters", good + "0", false},
        {"empty", "", false},
        {"32 characters, not hex", "ZZ" + good.substr(2), true},
        // Zero plain bytes at the end are dropped by the decryption: too few digits remain.
        {"decrypts short",
         toHex(encrypt3Des(bytesOf("E3D07A64C1B5F28A0000000000000000"), std::string(16, '\0'))),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label.clear();
        deliver(keyMessage(7, c.password));
        EXPECT_EQ(rig.keys.cardKey, test::kDefaultCardKey);
        EXPECT_EQ(label, (std::vector<std::string>{"****"}));
        const std::string errors =
            test::readFile(rig.log.logDir() + "/" + rig.log.fileName(kLogError));
        EXPECT_EQ(errors.find("card key unchanged") != std::string::npos, c.errorLogged);
        if (!c.password.empty()) {
            EXPECT_EQ(errors.find(c.password), std::string::npos);
        }
        std::filesystem::remove(rig.log.logDir() + "/" + rig.log.fileName(kLogError));
    }
}

using test::JournalLine;
using Lines = std::vector<JournalLine>;

// The journal's records of card operations, each marked by the messages sent before it.
class CardJournalTest : public CardHandlersTest {
  protected:
    // The mark is the count of messages sent so far, so a line marked 1 was recorded after the
    // first message and before the second.
    CardJournalTest() {
        rig.journal.mark = [this] {
            return rig.frontend.sent.size();
        };
    }
};

// Both lines carry mark 1: they follow the reply and precede the cmd 2 report, the second message
// sent.
TEST_F(CardJournalTest, AnIssuedCardIsRecordedBeforeItsReport) {
    deliver(command(5));
    const std::string card = rig.device.cardNumber();
    EXPECT_EQ(rig.journal.lines, (Lines{{"begin", 1, "card-issue", "request", 0, "", "started", 1},
                                        {"end", 1, "card-issue", "issued", 0, card, "ok", 1}}));
    EXPECT_EQ(rig.frontend.sent.at(1).message.getInt("cmd"), 2);
}

// The recycle line has mark 2 because it follows the cmd 3 report as well as the reply.
TEST_F(CardJournalTest, ATakenBackCardIsRecordedAndItsRecyclingToo) {
    deliver(command(6));
    ASSERT_TRUE(rig.device.insertCard("0A0B0C0D0E0F10"));
    rig.dispenser.duty33();
    rig.settle();
    deliver(command(3));
    EXPECT_EQ(rig.journal.lines,
              (Lines{{"begin", 1, "card-collect", "request", 0, "", "started", 1},
                     {"end", 1, "card-collect", "collected", 0, "0A0B0C0D0E0F10", "ok", 1},
                     {"end", 0, "card-recycle", "recycled", 0, "0A0B0C0D0E0F10", "ok", 2}}));
}

// The take-back ends as refused without a card number; its mark 1 places it before the cmd 31
// message.
TEST_F(CardJournalTest, ARefusedKeyEndsTheTakeBack) {
    rig.device.setRefuseKey(true);
    ASSERT_TRUE(rig.device.insertCard("0A0B0C0D0E0F10"));
    deliver(command(6));
    rig.counters.sinceDispenserReply = 801;
    rig.dispenser.poll();
    rig.settle();
    ASSERT_EQ(rig.journal.lines.size(), 2U);
    EXPECT_EQ(rig.journal.lines[1],
              (JournalLine{"end", 1, "card-collect", "refused", 0, "", "key refused", 1}));
}

// The loop runs 301 duties, the count that triggers the time-out, and each pass clears the journal
// and sent messages before its command.
TEST_F(CardJournalTest, ATimedOutOperationEndsWithItsTimeout) {
    const std::pair<int, const char*> cases[] = {{5, "card-issue"}, {6, "card-collect"}};
    for (const auto& [cmd, movement] : cases) {
        rig.device.setSilent(true);
        rig.journal.lines.clear();
        rig.frontend.sent.clear();
        deliver(command(cmd));
        for (int tick = 0; tick <= 300; ++tick) {
            rig.dispenser.timeoutDuty();
        }
        ASSERT_EQ(rig.journal.lines.size(), 2U) << cmd;
        EXPECT_EQ(rig.journal.lines[1].movement, movement);
        EXPECT_EQ(rig.journal.lines[1].event, "timeout");
        EXPECT_EQ(rig.journal.lines[1].outcome, "timed out");
        EXPECT_EQ(rig.journal.lines[1].mark, 1U) << "before the time-out message";
    }
}

} // namespace
} // namespace devctl::dispenser
