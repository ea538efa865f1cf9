#pragma once

// What the MQTT service sends wireless devices: the payload envelope (EB EB EB EB and the DES
// ciphertext of the content), their topics and the 64-byte configuration record.

#include "messaging/des.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace devctl::mqtt {

inline constexpr std::string_view kPayloadPrefix = "\xEB\xEB\xEB\xEB";
inline constexpr std::size_t kRecordSize = 64;

// "DVES/" and the device id: the 8 hex digits of the handle, most significant byte first (the
// V2 queue entry's bytes 71, 70, 69 and 68).
std::string deviceTopic(std::uint32_t handle);

// The prefix and the salted (4 salt bytes, content, 4 salt bytes) or plain ciphertext of the
// zero-padded content. keyText: its first 16 hex digits (empty: the all-zero key).
std::string devicePayload(std::string_view keyText, std::string_view content, bool salted,
                          const des::RandomByte& random = des::randomSaltByte);

// The fields of the configuration record in order: head, WiFi SSID and password, MQTT host,
// port (as text), user and password. Each is cut to its width and padded with zero bytes.
struct ConfigFields {
    std::string head = "EEEE";
    std::string ssid;
    std::string wifiPassword;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
};
std::string configRecord(const ConfigFields& fields);

} // namespace devctl::mqtt
