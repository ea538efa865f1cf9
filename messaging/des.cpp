#include "messaging/des.h"

#include "core/codec.h"

#include <random>
#include <stdexcept>

namespace devctl::des {

namespace {

// FIPS 46-3 tables. Bit positions are 1-based, counted from the most significant bit of the input.

constexpr std::array<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

// IP^-1 is the inverse of IP; derived rather than typed in.
constexpr std::array<std::uint8_t, 64> kFinalPermutation = [] {
    std::array<std::uint8_t, 64> inverse{};
    for (std::size_t i = 0; i < kInitialPermutation.size(); ++i) {
        inverse[kInitialPermutation[i] - 1] = static_cast<std::uint8_t>(i + 1);
    }
    return inverse;
}();

constexpr std::array<std::uint8_t, 48> kExpansion = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::array<std::uint8_t, 32> kRoundPermutation = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// PC-1 drops bits 8, 16, ..., 64, so the key parity bits never reach the cipher.
constexpr std::array<std::uint8_t, 56> kPermutedChoice1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<std::uint8_t, 48> kPermutedChoice2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::array<std::uint8_t, 16> kKeyShifts = {1, 1, 2, 2, 2, 2, 2, 2,
                                                     1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each 4 rows of 16 columns.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks bits of an inWidth-bit value in table order; output bit 1 is the most significant.
template <std::size_t N>
std::uint64_t permute(std::uint64_t in, unsigned inWidth,
                      const std::array<std::uint8_t, N>& table) {
    std::uint64_t out = 0;
    for (std::uint8_t position : table) {
        out = (out << 1) | ((in >> (inWidth - position)) & 1U);
    }
    return out;
}

std::uint32_t feistel(std::uint32_t right, std::uint64_t roundKey) {
    const std::uint64_t mixed = permute(right, 32, kExpansion) ^ roundKey;
    std::uint64_t substituted = 0;
    for (unsigned box = 0; box < 8; ++box) {
        const auto six = static_cast<unsigned>((mixed >> (42 - 6 * box)) & 0x3FU);
        const unsigned row = ((six >> 4) & 0x2U) | (six & 0x1U);
        const unsigned column = (six >> 1) & 0xFU;
        substituted = (substituted << 4) | kSBoxes[box][row * 16 + column];
    }
    return static_cast<std::uint32_t>(permute(substituted, 32, kRoundPermutation));
}

std::uint64_t loadBlock(std::string_view bytes) {
    std::uint64_t value = 0;
    for (char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

std::string storeBlock(std::uint64_t value) {
    std::string bytes(kBlockSize, '\0');
    for (std::size_t i = kBlockSize; i-- > 0;) {
        bytes[i] = static_cast<char>(value & 0xFFU);
        value >>= 8;
    }
    return bytes;
}

void requireBlockSize(std::string_view bytes, const char* what) {
    if (bytes.size() != kBlockSize) {
        throw std::invalid_argument(std::string("DES ") + what + " must be 8 bytes, got " +
                                    std::to_string(bytes.size()));
    }
}

std::string zeroPadded(std::string_view data) {
    std::string padded(data);
    padded.resize((data.size() + kBlockSize - 1) / kBlockSize * kBlockSize, '\0');
    return padded;
}

// ECB over the complete blocks of data; a shorter tail is ignored.
std::string ecb(const KeySchedule& schedule, std::string_view data, bool decrypt) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t offset = 0; offset + kBlockSize <= data.size(); offset += kBlockSize) {
        const std::string_view block = data.substr(offset, kBlockSize);
        out += decrypt ? schedule.decryptBlock(block) : schedule.encryptBlock(block);
    }
    return out;
}

void requireHex(std::string_view hex) {
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (hexDigit(hex[i]) < 0) {
            throw std::invalid_argument("not a hex digit at position " + std::to_string(i) +
                                        " of \"" + std::string(hex) + "\"");
        }
    }
}

KeySchedule payloadKey(std::string_view keyText) {
    requireHex(keyText);
    std::string digits(keyText.substr(0, 2 * kBlockSize));
    digits.resize(2 * kBlockSize, '0');
    return KeySchedule(hexToBytes(digits));
}

std::string textKey(std::string_view key) {
    std::string bytes(key.substr(0, kBlockSize));
    bytes.resize(kBlockSize, '\0');
    return bytes;
}

void requireWholeBlocks(std::string_view cipher, std::size_t minimum) {
    if (cipher.size() % kBlockSize != 0 || cipher.size() < minimum) {
        throw std::invalid_argument("payload cipher length " + std::to_string(cipher.size()) +
                                    " is not a whole number of 8-byte blocks (minimum " +
                                    std::to_string(minimum) + ")");
    }
}

constexpr std::size_t kSaltSize = 4;

} // namespace

KeySchedule::KeySchedule(std::string_view key) {
    requireBlockSize(key, "key");
    const std::uint64_t halves = permute(loadBlock(key), 64, kPermutedChoice1);
    constexpr std::uint32_t kHalfMask = 0x0FFFFFFFU;
    auto c = static_cast<std::uint32_t>(halves >> 28) & kHalfMask;
    auto d = static_cast<std::uint32_t>(halves) & kHalfMask;
    for (std::size_t round = 0; round < roundKeys_.size(); ++round) {
        const unsigned shift = kKeyShifts[round];
        c = ((c << shift) | (c >> (28 - shift))) & kHalfMask;
        d = ((d << shift) | (d >> (28 - shift))) & kHalfMask;
        roundKeys_[round] =
            permute((static_cast<std::uint64_t>(c) << 28) | d, 56, kPermutedChoice2);
    }
}

std::uint64_t KeySchedule::crypt(std::uint64_t block, bool decrypt) const {
    const std::uint64_t permuted = permute(block, 64, kInitialPermutation);
    auto left = static_cast<std::uint32_t>(permuted >> 32);
    auto right = static_cast<std::uint32_t>(permuted);
    for (std::size_t round = 0; round < roundKeys_.size(); ++round) {
        const std::uint64_t roundKey = roundKeys_[decrypt ? roundKeys_.size() - 1 - round : round];
        const std::uint32_t next = left ^ feistel(right, roundKey);
        left = right;
        right = next;
    }
    // The halves are swapped once more before the final permutation.
    return permute((static_cast<std::uint64_t>(right) << 32) | left, 64, kFinalPermutation);
}

std::string KeySchedule::encryptBlock(std::string_view block) const {
    requireBlockSize(block, "block");
    return storeBlock(crypt(loadBlock(block), false));
}

std::string KeySchedule::decryptBlock(std::string_view block) const {
    requireBlockSize(block, "block");
    return storeBlock(crypt(loadBlock(block), true));
}

std::string hexToBytes(std::string_view hex) {
    requireHex(hex);
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    }
    return bytes;
}

std::string hexWithSeparator(std::string_view bytes, std::string_view sep) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * (2 + sep.size()));
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xFU];
        out += sep;
    }
    return out;
}

std::uint8_t randomSaltByte() {
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> distribution(0, 254);
    return static_cast<std::uint8_t>(distribution(engine));
}

std::string payloadEncryptSalted(std::string_view keyText, std::string_view content,
                                 const RandomByte& random) {
    const KeySchedule schedule = payloadKey(keyText);
    std::string framed;
    for (std::size_t i = 0; i < kSaltSize; ++i) {
        framed += static_cast<char>(random());
    }
    framed += zeroPadded(content);
    for (std::size_t i = 0; i < kSaltSize; ++i) {
        framed += static_cast<char>(random());
    }
    return ecb(schedule, framed, false);
}

std::string payloadEncryptPlain(std::string_view keyText, std::string_view content) {
    return ecb(payloadKey(keyText), zeroPadded(content), false);
}

std::string payloadDecryptSalted(std::string_view keyText, std::string_view cipher) {
    requireWholeBlocks(cipher, 2 * kSaltSize);
    const std::string framed = ecb(payloadKey(keyText), cipher, true);
    return framed.substr(kSaltSize, framed.size() - 2 * kSaltSize);
}

std::string payloadDecryptPlain(std::string_view keyText, std::string_view cipher) {
    requireWholeBlocks(cipher, 0);
    return ecb(payloadKey(keyText), cipher, true);
}

std::string textEncrypt(std::string_view key, std::string_view data) {
    return ecb(KeySchedule(textKey(key)), zeroPadded(data), false);
}

std::string textDecrypt(std::string_view key, std::string_view cipher) {
    std::string plain = ecb(KeySchedule(textKey(key)), cipher, true);
    const std::size_t end = plain.find_last_not_of('\0');
    plain.erase(end == std::string::npos ? 0 : end + 1);
    return plain;
}

std::string tripleDecryptHex(std::string_view cipherHex, std::string_view keyHex) {
    std::string key = hexToBytes(keyHex);
    key.resize(2 * kBlockSize, '\0');
    const std::string_view k1 = std::string_view(key).substr(0, kBlockSize);
    const std::string_view k2 = std::string_view(key).substr(kBlockSize, kBlockSize);
    const std::string cipher = hexToBytes(cipherHex);
    const std::string plain = textDecrypt(k1, textEncrypt(k2, textDecrypt(k1, cipher)));
    return hexWithSeparator(plain, "");
}

} // namespace devctl::des
