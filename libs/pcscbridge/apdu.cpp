#include "apdu.h"

#include "libs/hex/hex.h"

#include <algorithm>
#include <array>

namespace devctl::pcsc {

namespace {

std::string byteText(int value) {
    return toHex(std::array{static_cast<std::uint8_t>(value & 0xFF)});
}

bool twoDigits(int value) {
    return value >= 0 && value <= 0xFF;
}

std::string withData(const std::string& head, int count, const std::uint8_t* data) {
    if (count <= 0) {
        return head;
    }
    return head + ' ' + toHex(std::span(data, static_cast<std::size_t>(count)), " ");
}

int attemptsLeft(std::uint8_t counter) {
    switch (counter) {
    case 1:
        return 1;
    case 3:
        return 2;
    case 7:
        return 3;
    default:
        return 0;
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> commandBytes(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.size() < 10 || digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (digits.size() < 12) {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5);
    }
    const std::size_t length = 5 + std::size_t{bytes[4]};
    if (bytes.size() < length) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

bool endsWith(std::span<const std::uint8_t> reply, std::uint8_t sw1, std::uint8_t sw2) {
    return reply.size() >= 2 && reply[reply.size() - 2] == sw1 && reply.back() == sw2;
}

bool startsWith(std::span<const std::uint8_t> reply, std::uint8_t sw1, std::uint8_t sw2) {
    return reply.size() >= 2 && reply[0] == sw1 && reply[1] == sw2;
}

std::optional<std::string> apduCommand(const AC_APDU& apdu) {
    const std::string p1 = byteText(apdu.P1);
    const std::string p2 = byteText(apdu.P2);
    const bool sends = apdu.INS == 2 || apdu.INS == 4 || apdu.INS == 6;
    const bool reads = apdu.INS == 1 || apdu.INS == 11;
    if ((sends && !twoDigits(apdu.Lc)) || (reads && !twoDigits(apdu.Le))) {
        return std::nullopt;
    }
    switch (apdu.INS) {
    case 1:
        return "FF B0 " + p1 + ' ' + p2 + ' ' + byteText(apdu.Le);
    case 2:
        return withData("FF D0 " + p1 + ' ' + p2 + ' ' + byteText(apdu.Lc), apdu.Lc, apdu.DataIn);
    case 4:
        return withData("FF 20 " + p1 + ' ' + p2 + ' ' + byteText(apdu.Lc), apdu.Lc, apdu.DataIn);
    case 6:
        return withData("FF D2 " + p1 + " 01 " + byteText(apdu.Lc), apdu.Lc, apdu.DataIn);
    case 11:
        return "FF B1 " + p1 + ' ' + p2 + ' ' + byteText(apdu.Le);
    default:
        return std::nullopt;
    }
}

bool applyApduReply(AC_APDU& apdu, std::span<const std::uint8_t> reply) {
    bool good = false;
    std::span<const std::uint8_t> out = reply;
    switch (apdu.INS) {
    case 1:
        good = endsWith(reply, 0x90, 0x00);
        out = good ? reply.first(reply.size() - 2) : reply;
        break;
    case 2:
    case 6:
        good = startsWith(reply, 0x90, 0x00);
        break;
    case 4:
        good = startsWith(reply, 0x90, 0x07);
        break;
    case 11:
        good = endsWith(reply, 0x90, 0x00);
        break;
    default:
        break;
    }
    // DataOut holds 256 bytes; a longer reply is not one the reader gives to these commands.
    if (!good || out.size() > sizeof apdu.DataOut) {
        apdu.Le = 0;
        return false;
    }
    std::copy(out.begin(), out.end(), apdu.DataOut);
    apdu.Le = static_cast<std::int16_t>(out.size());
    if (apdu.INS == 4) {
        apdu.DataOut[0] = 7;
    } else if (apdu.INS == 11) {
        apdu.DataOut[0] = static_cast<std::uint8_t>(attemptsLeft(reply[0]));
    }
    return true;
}

std::string loadKeyCommand(std::span<const std::uint8_t, 6> key) {
    return withData("FF 82 00 20 06", 6, key.data());
}

// Key type A (60) from volatile key slot 20 on the sector's first block.
std::string authenticateCommand(int sector) {
    return "FF 86 00 00 05 01 00 " + byteText(sector * 4) + " 60 20";
}

std::string readBlockCommand(int block) {
    return "FF B0 00 " + byteText(block) + " 10";
}

std::string writeBlockCommand(int block, std::span<const std::uint8_t, 16> data) {
    return withData("FF D6 00 " + byteText(block) + " 10", 16, data.data());
}

std::optional<std::span<const std::uint8_t, 16>> blockData(std::span<const std::uint8_t> reply) {
    if (!endsWith(reply, 0x90, 0x00) || reply.size() < 18) {
        return std::nullopt;
    }
    return reply.first<16>();
}

} // namespace devctl::pcsc
