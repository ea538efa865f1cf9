#pragma once

// A simulated card dispenser: card stacker, transport channel with the card mouth and the
// read/write position holding a MIFARE card, and a recycle box. It takes command frames as a
// byte stream and answers each complete frame with an ACK and a reply frame, as the device does.

#include "devices/dispenser/protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::sim {

// Bytes as upper-case hex pairs separated by blanks.
std::string spacedHex(std::string_view bytes);

class DispenserModel {
  public:
    struct Options {
        int cards = 50;                         // cards in the stacker
        int fewCards = 5;                       // at or below this the stacker reports few cards
        int boxCapacity = 30;                   // the recycle box is full at this count
        std::string sectorKey = "C4A1D6C4A1D6"; // the key the cards accept, 12 hex digits
    };

    enum class Position { None, Mouth, ReadWrite };

    // One complete frame received and what was answered (empty when silent).
    struct Exchange {
        std::string frame;
        std::string shown; // the frame as spaced hex for the log, card key bytes as "**"
        std::string reply; // ACK + reply frame
        std::string what;  // a short description for the log
    };

    explicit DispenserModel(Options options);

    // Received bytes; frames may arrive split or several at once. Garbage is skipped.
    std::vector<Exchange> receive(std::string_view bytes);

    // A customer pushes a card into the mouth: with insertion enabled it is drawn to the
    // read/write position, otherwise it stays at the mouth. False when the channel is occupied
    // or the card number is not 14 hex digits. Without a number a fresh one is made up.
    bool insertCard(std::optional<std::string> cardNumberHex = std::nullopt);
    // The customer takes the card waiting at the mouth. False when there is none.
    bool takeCard();

    void setRefuseKey(bool on) { refuseKey_ = on; }
    void setSilent(bool on) { silent_ = on; }
    void setCards(int n) { cards_ = n < 0 ? 0 : n; }

    dispenser::Status status() const;
    std::string statusText() const;

    Position position() const { return position_; }
    int cards() const { return cards_; }
    int boxCount() const { return boxCount_; }
    // Card number of the card in the channel, 14 hex digits (empty when there is none).
    std::string cardNumber() const;

  private:
    std::string answer(const dispenser::FrameText& t, std::string& what);
    std::string answerMotion(const dispenser::FrameText& t, std::string& what);
    std::string answerCard(const dispenser::FrameText& t, std::string& what);
    std::string answerMifare(const dispenser::FrameText& t, std::string& what);
    std::string positive(const dispenser::FrameText& t, std::string_view data = {}) const;
    std::string nextCardNumber();

    Options options_;
    std::string sectorKey_; // 6 bytes
    std::string buffer_;
    int cards_;
    int boxCount_ = 0;
    int made_ = 0;
    Position position_ = Position::None;
    std::string card_; // 7 bytes of the card in the channel
    bool insertionEnabled_ = false;
    bool powered_ = false;
    bool authenticated_ = false;
    std::string loadedKey_;
    bool refuseKey_ = false;
    bool silent_ = false;
};

} // namespace devctl::sim
