/*
 * These tests check the DES helpers against OpenSSL's ECB ciphers. They cover single-block DES
 * with parity-insensitive keys, payload encryption with hex key text, zero padding and an optional
 * eight-byte salt frame, text encryption with key truncation or padding and trailing-zero
 * stripping, two-key triple-DES decryption of hex, and the hex helpers. Every test that calls
 * OpenSSL first asserts that the legacy provider is loaded, because single DES is only offered
 * through that provider.
 */
#include "messaging/des.h"
#include "support/openssl_legacy.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace des = devctl::des;

namespace {

using namespace std::string_literals;

// Being a namespace-scope reference, it is set up during static initialisation, before any test
// runs.
devctl::test::OpenSslProviders& gProviders = devctl::test::OpenSslProviders::instance();

void loadOpenSslProviders() {
    ASSERT_TRUE(gProviders.loaded()) << "OpenSSL legacy provider unavailable";
}

// Reference ECB without padding: des-ecb takes an 8-byte key, des-ede-ecb a 16-byte K1|K2 key.
std::string openSslEcb(const EVP_CIPHER* cipher, std::string_view key, std::string_view in,
                       bool encrypt) {
    // Padding is switched off, so input must be a multiple of 8 bytes. The output has 16 spare
    // bytes and is trimmed to what update and final produced. The && chain stops at the first
    // failing step.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "OpenSSL ECB failed";
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

// Passing low = 1 excludes zero bytes. Content then has no zeros that padding or stripping could
// confuse with data.
std::string randomBytes(std::mt19937& rng, std::size_t n, int low = 0) {
    std::uniform_int_distribution<int> byte(low, 255);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(byte(rng));
    }
    return s;
}

// Independent hex rendering for expectations (upper case, no separator).
std::string hex(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        static constexpr std::string_view kDigits = "0123456789ABCDEF";
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

TEST(DesBlock, MatchesOpenSslOnRandomKeysAndBlocks) {
    loadOpenSslProviders();
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        const std::string key = randomBytes(rng, 8);
        const std::string block = randomBytes(rng, 8);
        const des::KeySchedule schedule(key);

        const std::string cipher = schedule.encryptBlock(block);
        EXPECT_EQ(hex(cipher), hex(openSslEcb(EVP_des_ecb(), key, block, true))) << hex(key);
        // Decrypting an arbitrary block must also match OpenSSL, not just undo an encryption.
        EXPECT_EQ(hex(schedule.decryptBlock(block)),
                  hex(openSslEcb(EVP_des_ecb(), key, block, false)))
            << hex(key);
        EXPECT_EQ(hex(schedule.decryptBlock(cipher)), hex(block));

        // The low bit of every key byte is parity and must not change the result.
        std::string flipped = key;
        for (char& c : flipped) {
            c = static_cast<char>(c ^ 0x01);
        }
        EXPECT_EQ(hex(des::KeySchedule(flipped).encryptBlock(block)), hex(cipher));
    }
}

TEST(DesBlock, RejectsWrongSizes) {
    // Keys must be exactly 8 bytes and blocks exactly 8 bytes.
    EXPECT_THROW(des::KeySchedule("1234567"), std::invalid_argument);
    EXPECT_THROW(des::KeySchedule("12345678").encryptBlock("123456789"), std::invalid_argument);
}

TEST(DesPayload, ZeroKeyOnZeroBlockGivesStandardResult) {
    loadOpenSslProviders();
    const std::string zeros(8, '\0');
    // An empty key text gives an all-zero key.
    const std::string cipher = des::payloadEncryptPlain("", zeros);
    EXPECT_EQ(hex(cipher), "8CA64DE9C1B123A7");
    EXPECT_EQ(hex(cipher), hex(openSslEcb(EVP_des_ecb(), zeros, zeros, true)));
}

TEST(DesPayload, KeyTextGivesKeyBytes) {
    struct Case {
        std::string keyText;
        std::string keyBytes;
    };
    // Only the first 16 hex digits are used. A short text is zero-filled, and a lone digit becomes
    // a high nibble, so "A1B" gives A1 B0 00….
    const std::vector<Case> cases = {
        {"0123456789abcdef", "\x01\x23\x45\x67\x89\xAB\xCD\xEF"s},
        {"0123456789ABCDEF77", "\x01\x23\x45\x67\x89\xAB\xCD\xEF"s},
        {"A1B", "\xA1\xB0\x00\x00\x00\x00\x00\x00"s},
        {"", std::string(8, '\0')},
    };
    const std::string block = "\x10\x32\x54\x76\x98\xBA\xDC\xFE"s;
    for (const Case& c : cases) {
        EXPECT_EQ(hex(des::payloadEncryptPlain(c.keyText, block)),
                  hex(des::KeySchedule(c.keyBytes).encryptBlock(block)))
            << c.keyText;
    }
}

TEST(DesPayload, PaddingSaltAndRoundTrip) {
    const std::string keyText = "0F1E2D3C4B5A6978";
    std::mt19937 rng(7);
    for (std::size_t size : {0U, 1U, 8U, 9U, 64U}) {
        const std::string content = randomBytes(rng, size, 1);
        // Sizes round up to whole blocks: 0 stays 0, 1 becomes 8, 9 becomes 16 and 64 stays 64.
        const std::size_t padded = (size + 7) / 8 * 8;
        std::string expected = content;
        expected.resize(padded, '\0');

        const std::string plain = des::payloadEncryptPlain(keyText, content);
        ASSERT_EQ(plain.size(), padded) << size;
        EXPECT_EQ(hex(des::payloadDecryptPlain(keyText, plain)), hex(expected));

        std::uint8_t next = 200;
        const std::string salted =
            des::payloadEncryptSalted(keyText, content, [&next] { return next++; });
        ASSERT_EQ(salted.size(), padded + 8) << size;
        EXPECT_EQ(hex(des::payloadDecryptSalted(keyText, salted)), hex(expected));
        const std::string framed = des::payloadDecryptPlain(keyText, salted);
        EXPECT_EQ(hex(framed.substr(0, 4)), "C8C9CACB");
        EXPECT_EQ(hex(framed.substr(framed.size() - 4)), "CCCDCECF");
    }
    // An empty salted input and a 9-byte plain input are both refused.
    EXPECT_THROW(des::payloadDecryptSalted(keyText, ""), std::invalid_argument);
    EXPECT_THROW(des::payloadDecryptPlain(keyText, std::string(9, 'x')), std::invalid_argument);
}

TEST(DesPayload, DefaultSaltNeverUsesFF) {
    bool sawTop = false;
    // Across 20000 draws, FF never appears and FE appears at least once, so the range reaches FE.
    for (int i = 0; i < 20000; ++i) {
        const std::uint8_t b = des::randomSaltByte();
        ASSERT_NE(b, 0xFF);
        sawTop = sawTop || b == 0xFE;
    }
    EXPECT_TRUE(sawTop);
}

TEST(DesText, KeyPaddingAndTrailingZeroStripping) {
    // Keys longer than 8 bytes are cut to 8 ("longsecr") and shorter keys are zero-filled. Text is
    // zero-padded to a whole block, and empty text gives empty output.
    const std::string cipher = des::textEncrypt("longsecretkey", "a\0b"s);
    EXPECT_EQ(hex(cipher), hex(des::KeySchedule("longsecr").encryptBlock("a\0b\0\0\0\0\0"s)));
    EXPECT_EQ(hex(des::textEncrypt("abc", "12345678")),
              hex(des::KeySchedule("abc\0\0\0\0\0"s).encryptBlock("12345678")));
    EXPECT_EQ(des::textEncrypt("abc", ""), "");

    // Interior zeros survive; trailing zeros (padding or data) do not; a short tail is ignored.
    EXPECT_EQ(hex(des::textDecrypt("longsecretkey", cipher)), hex("a\0b"s));
    const std::string twoBlocks = des::textEncrypt("k", "12345678ab\0\0"s);
    // The 3-byte tail after the two whole blocks is dropped, and so are the zeros that end the
    // data.
    EXPECT_EQ(des::textDecrypt("k", twoBlocks + "xyz"), "12345678ab");
    EXPECT_EQ(des::textDecrypt("k", des::textEncrypt("k", std::string(8, '\0'))), "");
}

TEST(DesTriple, MatchesOpenSslTwoKeyTripleDes) {
    loadOpenSslProviders();
    std::mt19937 rng(99);
    for (int i = 0; i < 200; ++i) {
        // Key texts shorter than 32 digits leave the missing key bytes zero.
        const std::size_t keyBytes = std::vector<std::size_t>{16, 10, 8, 0}[i % 4];
        const std::string keyText = randomBytes(rng, keyBytes);
        std::string key = keyText;
        key.resize(16, '\0');

        std::string plain = randomBytes(rng, 8 * (1 + i % 4));
        // Forcing the last byte odd keeps the plaintext from ending in a zero that stripping would
        // remove.
        plain.back() = static_cast<char>(plain.back() | 0x01);
        const std::string cipher = openSslEcb(EVP_des_ede_ecb(), key, plain, true);
        // Skip the (astronomically rare) case where textDecrypt would drop a zero block.
        const std::string first = openSslEcb(EVP_des_ecb(), key.substr(0, 8), cipher, false);
        if (first.substr(first.size() - 8) == std::string(8, '\0')) {
            continue;
        }
        EXPECT_EQ(des::tripleDecryptHex(hex(cipher), hex(keyText)), hex(plain)) << i;
    }
}

TEST(DesTriple, CardKeyFromFrontEnd) {
    loadOpenSslProviders();
    std::mt19937 rng(31337);
    const std::string key = randomBytes(rng, 16);
    const std::string cardKey = randomBytes(rng, 6, 1);
    struct Case {
        std::string plain;
        std::string expected; // bytes the result must spell
    };
    const std::string head = randomBytes(rng, 2, 1);
    const std::string tail = randomBytes(rng, 8, 1);
    // Trailing zero bytes are stripped from the result. A full zero block is removed entirely, and
    // 3 data bytes plus 5 zeros keep the 3 data bytes.
    const std::vector<Case> cases = {
        {head + cardKey + tail, head + cardKey + tail},
        {head + cardKey + std::string(8, '\0'), head + cardKey},
        {head + cardKey + tail.substr(0, 3) + std::string(5, '\0'),
         head + cardKey + tail.substr(0, 3)},
    };
    for (const Case& c : cases) {
        const std::string cipherHex = hex(openSslEcb(EVP_des_ede_ecb(), key, c.plain, true));
        ASSERT_EQ(cipherHex.size(), 32U);
        const std::string result = des::tripleDecryptHex(cipherHex, hex(key));
        EXPECT_EQ(result, hex(c.expected));
        EXPECT_LE(result.size(), 32U);
        // Hex digits 4–15 are bytes 2–7, which is where the card key sits after the 2-byte head.
        EXPECT_EQ(result.substr(4, 12), hex(cardKey));
    }
}

TEST(DesHex, SeparatorAndParsing) {
    // The separator follows every byte, including the last.
    EXPECT_EQ(des::hexWithSeparator("\x0A\xFF"s, " "), "0A FF ");
    EXPECT_EQ(des::hexWithSeparator("\x00\x7F"s, ""), "007F");
    EXPECT_EQ(des::hexWithSeparator("\x01"s, ", "), "01, ");
    EXPECT_EQ(des::hexWithSeparator("", " "), "");

    EXPECT_EQ(hex(des::hexToBytes("0aFf")), "0AFF");
    // Either letter case is accepted. Any non-hex character, including a prefix, space or newline,
    // is refused by every function that parses hex.
    EXPECT_EQ(hex(des::hexToBytes("ABC")), "AB"); // lone trailing digit ignored
    for (const char* bad : {"0x12", "12 4", "G0", "ab-", "abc\n"}) {
        EXPECT_THROW(des::hexToBytes(bad), std::invalid_argument) << bad;
        EXPECT_THROW(des::tripleDecryptHex(bad, "00"), std::invalid_argument) << bad;
        EXPECT_THROW(des::tripleDecryptHex("00", bad), std::invalid_argument) << bad;
        EXPECT_THROW(des::payloadEncryptPlain(bad, "x"), std::invalid_argument) << bad;
    }
}

} // namespace
