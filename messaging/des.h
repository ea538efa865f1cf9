#pragma once

// DES (FIPS 46-3) and the ECB helpers built on it that the payload, text and card-key ciphers use.
// Byte strings are std::string (one char per byte, embedded zero bytes allowed). Every mode is
// ECB with zero-byte padding; key parity bits are ignored.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace devctl::des {

inline constexpr std::size_t kBlockSize = 8;

// The 16 round keys of one 8-byte DES key, derived once and reused for every block.
class KeySchedule {
  public:
    // key must be exactly 8 bytes (std::invalid_argument otherwise).
    explicit KeySchedule(std::string_view key);

    // block must be exactly 8 bytes (std::invalid_argument otherwise).
    std::string encryptBlock(std::string_view block) const;
    std::string decryptBlock(std::string_view block) const;

  private:
    std::uint64_t crypt(std::uint64_t block, bool decrypt) const;

    std::array<std::uint64_t, 16> roundKeys_{};
};

// Parses hex digits (either case) into bytes. Any character that is not a hex digit throws
// std::invalid_argument; a lone trailing digit (odd length) is ignored.
std::string hexToBytes(std::string_view hex);

// Each byte as two upper-case hex digits followed by sep, the last one included;
// an empty sep gives plain hex.
std::string hexWithSeparator(std::string_view bytes, std::string_view sep);

// Source of salt bytes; must return values in 0..254.
using RandomByte = std::function<std::uint8_t()>;

// Default salt source: uniform in 0..254 (0xFF is never used as salt).
std::uint8_t randomSaltByte();

// Payload cipher. keyText: its first 16 hex digits are the 8 key bytes; digits it lacks count as 0
// (so "" is the all-zero key). Every character of keyText must be a hex digit. The content is
// zero-padded to a multiple of 8 bytes (n bytes; empty stays empty).

// 4 salt bytes + the n content bytes + 4 salt bytes, encrypted block by block: n + 8 bytes.
std::string payloadEncryptSalted(std::string_view keyText, std::string_view content,
                                 const RandomByte& random = randomSaltByte);
// The n content bytes encrypted block by block.
std::string payloadEncryptPlain(std::string_view keyText, std::string_view content);
// Receiver side. The cipher length must be a multiple of 8 (and at least 8 when salted), otherwise
// std::invalid_argument. The padding zeros stay in the result; the salted form drops the 4 salt
// bytes at each end.
std::string payloadDecryptSalted(std::string_view keyText, std::string_view cipher);
std::string payloadDecryptPlain(std::string_view keyText, std::string_view cipher);

// Text cipher. The key is the first 8 characters of key, zero-padded to 8.
// Zero-pads data to a multiple of 8 and encrypts each block (empty data gives empty output).
std::string textEncrypt(std::string_view key, std::string_view data);
// Decrypts each complete 8-byte block (a shorter tail is ignored) and strips every trailing zero
// byte from the result.
std::string textDecrypt(std::string_view key, std::string_view cipher);

// Two-key triple DES decryption of hex ciphertext, returned as upper-case hex. The key bytes are
// zero-padded to 16: K1 = bytes 1-8, K2 = bytes 9-16. Runs textDecrypt(K1), textEncrypt(K2),
// textDecrypt(K1), so trailing zero bytes are stripped after each decryption: an intermediate
// whose last block is all zeros loses that block, and the result never ends in a zero byte.
std::string tripleDecryptHex(std::string_view cipherHex, std::string_view keyHex);

} // namespace devctl::des
