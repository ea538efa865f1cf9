/*
 * Builds what is sent to wireless devices. deviceTopic() forms the device's topic from its handle.
 * devicePayload() puts the fixed prefix in front of the DES ciphertext, using the first 16
 * characters of the key text. configRecord() lays out the seven configuration fields, each at a
 * fixed width, in a 64-byte record.
 */
#include "device_payload.h"

#include <cstdio>

namespace devctl::mqtt {

std::string deviceTopic(std::uint32_t handle) {
    char id[9];
    // The buffer holds eight upper-case hex digits and the terminating NUL. For example, handle
    // 0x1A2B gives "DVES/00001A2B".
    std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(handle));
    return std::string("DVES/") + id;
}

std::string devicePayload(std::string_view keyText, std::string_view content, bool salted,
                          const des::RandomByte& random) {
    // The device keys are 16 hex digits at most; longer key texts use their first 16.
    const std::string_view key = keyText.substr(0, 16);
    return std::string(kPayloadPrefix) + (salted ? des::payloadEncryptSalted(key, content, random)
                                                 : des::payloadEncryptPlain(key, content));
}

std::string configRecord(const ConfigFields& f) {
    struct Field {
        const std::string& text;
        std::size_t width;
    };
    // The widths add up to 4+8+12+20+4+8+8 = 64, which is kRecordSize. Each Field refers to a
    // string in f and is only used during this call.
    const std::array<Field, 7> fields = {{{f.head, 4},
                                          {f.ssid, 8},
                                          {f.wifiPassword, 12},
                                          {f.host, 20},
                                          {f.port, 4},
                                          {f.user, 8},
                                          {f.password, 8}}};
    std::string record;
    for (const auto& field : fields) {
        std::string cut = field.text.substr(0, field.width);
        // A shorter text is padded with zero bytes and a longer one has already been cut, so every
        // field occupies exactly its width.
        cut.resize(field.width, '\0');
        record += cut;
    }
    return record;
}

} // namespace devctl::mqtt
