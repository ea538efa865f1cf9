// Writes structure-aware seeds for the fuzz targets into <folder>/<target>/gen-<name>: valid
// frames and packets of each kind, built by the program's own codecs and protocol tables, in
// the input layout each target reads (its leading control bytes first). fuzz/make_seeds.sh runs
// it over fuzz/seeds.
#include "core/message.h"
#include "devices/coins/protocol.h"
#include "devices/dispenser/protocol.h"
#include "devices/eater/protocol.h"
#include "devices/io/protocol.h"
#include "devices/serial/hex.h"
#include "devices/v2/frame.h"
#include "libs/bpladll/zpl.h"
#include "libs/lkbsdk_epl/epl2.h"
#include "libs/winppla/ppla.h"
#include "messaging/mqtt/codec.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace devctl;

std::string folder;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::filesystem::path dir = std::filesystem::path(folder) / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ("gen-" + name), std::ios::binary) << bytes;
}

std::string byte(int value) {
    return std::string(1, static_cast<char>(value));
}

// The MQTT broker target: a settings byte, then chunks of at most 127 bytes, each behind a
// byte giving its length and (bit 7) the second connection.
std::string brokerChunks(int settings, const std::vector<std::pair<int, std::string>>& packets) {
    std::string out = byte(settings);
    for (const auto& [connection, bytes] : packets) {
        for (std::size_t at = 0; at < bytes.size(); at += 127) {
            const std::string part = bytes.substr(at, 127);
            out += byte(static_cast<int>(part.size()) | (connection == 2 ? 0x80 : 0)) + part;
        }
    }
    return out;
}

void mqttSeeds() {
    using namespace mqtt;
    Connect device;
    device.clientId = "DVES_00000001";
    device.keepAlive = 60;
    device.will = Will{"DVES/00000001/LWT", "offline", 1, true};
    Connect server;
    server.clientId = "SVR_00000001";
    server.user = "admin";
    server.password = "secret";
    server.cleanSession = false;
    const std::string sub = encode(Subscribe{1, {{"DVES/#", 2}, {"SVR/DATA/+", 1}}});
    const std::string pub0 = encode(Publish{"SVR/DATA/00000001", "\xEB\xEB\xEB\xEB", 0});
    const std::string pub1 = encode(Publish{"DVES/00000001", "hello", 1, false, false, 7});
    const std::string pub2 = encode(Publish{"DVES/00000001", "retained", 2, true, false, 8});
    const std::string rel = encode(Ack{PacketType::Pubrel, 8});
    seed("mqtt_broker_fuzz", "session",
         brokerChunks(1, {{1, encode(device)},
                          {2, encode(server)},
                          {2, sub},
                          {1, pub0},
                          {1, pub1},
                          {1, pub2},
                          {1, rel},
                          {2, encode(Unsubscribe{2, {"DVES/#"}})},
                          {1, encode(Bare{PacketType::Pingreq})},
                          {1, encode(Bare{PacketType::Disconnect})}}));
    seed("mqtt_broker_fuzz", "login",
         brokerChunks(
             0,
             {{1, encode(server)}, {1, sub}, {1, pub1}, {1, encode(Ack{PacketType::Puback, 1})}}));
    seed("mqtt_broker_fuzz", "will",
         brokerChunks(6, {{1, encode(device)}, {2, encode(server)}, {2, sub}}));

    // The client target: chunks of at most 63 bytes behind a length byte, CONNACK first.
    auto clientChunks = [](const std::vector<std::string>& packets) {
        std::string out;
        for (const std::string& bytes : packets) {
            for (std::size_t at = 0; at < bytes.size(); at += 63) {
                const std::string part = bytes.substr(at, 63);
                out += byte(static_cast<int>(part.size())) + part;
            }
        }
        return out;
    };
    const std::string connack = encode(Connack{false, kAccepted});
    seed("mqtt_client_fuzz", "traffic",
         clientChunks({connack, encode(Suback{1, {2}}), encode(Ack{PacketType::Puback, 1}),
                       encode(Ack{PacketType::Pubrec, 2}), encode(Ack{PacketType::Pubcomp, 2}),
                       pub0, pub1, pub2, rel, encode(Bare{PacketType::Pingresp}),
                       encode(Ack{PacketType::Unsuback, 3})}));
    seed("mqtt_client_fuzz", "refused", clientChunks({encode(Connack{false, kNotAuthorised})}));
    seed("mqtt_client_fuzz", "suback-failure",
         clientChunks({encode(Connack{true, kAccepted}), encode(Suback{1, {kSubscribeFailure}})}));
}

// The front-end's commands as JSON texts.
std::vector<std::string> commands() {
    using frontend::Message;
    std::vector<std::string> out;
    for (const int cmd : {1, 2, 3, 5, 6, 12, 13, 15, 501}) {
        out.push_back(Message().set("cmd", cmd).set("card_id", "0A0B0C0D").serialize());
    }
    for (const int cmd : {7, 11, 14}) {
        out.push_back(Message().set("cmd", cmd).set("sCardPassword", "C4A1D6C4A1D6").serialize());
    }
    out.push_back(Message().set("cmd", 9).set("Coin", 12).serialize());
    out.push_back(Message().set("cmd", 9).set("Coin", 65536).serialize());
    out.push_back(Message().set("cmd", 503).set("savecoin", 20).serialize());
    out.push_back(Message().set("cmd", 504).set("savecoin", -3).serialize());
    return out;
}

void frontendSeeds() {
    const std::vector<std::string> all = commands();
    std::string lines;
    std::string stream;
    for (const std::string& text : all) {
        lines += text + "\n";
        stream += text;
    }
    seed("frontend_commands_fuzz", "all", lines);
    seed("frontend_commands_fuzz", "sale", all[all.size() - 4] + "\n" + all[all.size() - 2] + "\n");
    seed("frontend_commands_fuzz", "card-key", all[9] + "\n" + all[0] + "\n");
    seed("frontend_receive_fuzz", "commands", byte(17) + stream);
}

void deviceSeeds() {
    // Token seller and deposit machine: a variant byte, a chunk-size byte, frames.
    for (int v = 0; v < 4; ++v) {
        const auto variant = static_cast<coins::Variant>(v);
        const std::uint8_t sync = coins::syncByte(variant);
        std::string frames;
        frames += coins::frameBytes(coins::makeFrame(sync, coins::kHeartbeat, 0, 0));
        frames += coins::frameBytes(coins::makeFrame(sync, coins::kReplyOk, 0, 1));
        frames += coins::frameBytes(coins::makeFrame(sync, coins::kRunningReport, 7, 2));
        frames += coins::frameBytes(coins::makeFrame(sync, coins::kRequest, 12, 3));
        frames +=
            coins::frameBytes(coins::makeFrame(sync, coins::kRequest | coins::kRepeated, 12, 3));
        seed("coins_frame_fuzz", std::string("frames-") + coins::variantName(variant),
             byte(v) + byte(7) + frames);
    }
    // Card dispenser: the awaited code, a chunk-size byte, ACK and reply.
    const dispenser::Status s;
    const std::pair<int, std::string> replies[] = {
        {dispenser::kStatusCheck, dispenser::positiveReply(0x31, 0x30, s)},
        {dispenser::kReset, dispenser::positiveReply(0x30, 0x31, s)},
        {dispenser::kActivate, dispenser::positiveReply(0x60, 0x30, s, "\x3B\x8F")},
        {dispenser::kVerifyKey, dispenser::positiveReply(0x60, 0x33, s, "\x90\x00")},
        {dispenser::kReadCard, dispenser::positiveReply(0x60, 0x33, s, std::string(16, '\x42'))},
        {dispenser::kMoveToReadWrite, dispenser::negativeReply(0x32, 0x32, "10")},
    };
    for (const auto& [code, reply] : replies) {
        seed("dispenser_reply_fuzz", "reply-" + std::to_string(code),
             byte(code) + byte(63) + "\x06" + reply);
    }
    // IO board: a chunk-size byte, sensor reports (the board's frames are kept as hex text).
    std::string sensors;
    for (int n = 1; n <= io::kSensors; ++n) {
        sensors += serial::hexTextToBytes(io::sensorReportFrame(n, n % 2 == 1));
    }
    seed("io_frame_fuzz", "sensors", byte(2) + sensors);
    seed("io_frame_fuzz", "sensors-debug", byte(0x82) + sensors);
    // V2: a piece size, a mode, frames of both directions.
    const std::string request = v2::makeFrame({0x01020304, 0x0A0B0C0D, true, 0, 0x29});
    const std::string reply = v2::makeFrame({0x01020304, 0x0A0B0C0D, false, 1, 0});
    for (const int mode : {0, 1, 2, 9, 13}) {
        seed("v2_frame_fuzz", "frames-mode" + std::to_string(mode),
             byte(63) + byte(mode) + request + reply + request);
    }
    // Ticket eater: a chunk size, then its frames.
    const std::string eaterFrames = eater::countFrame(0, 1) + eater::countFrame(1, 300) +
                                    eater::countFrame(3, 0) +
                                    eater::outBytes(eater::Command::Clear);
    seed("eater_frame_fuzz", "counts", byte(4) + eaterFrames);
}

// The card readers: a control byte (card count, readers present, contact card) and per card
// its serial and blocks 1 and 9, as fuzz/iccard_card_fuzz.cpp reads them.
void cardSeeds() {
    const std::string serial = "\x0A\x0B\x0C\x0D";
    const std::string block1 =
        std::string("\x00\x00\x00\x00\x42\x01\x02", 7) + std::string(9, '\0');
    const std::string block9 = "\x5A\x4B\x3C\x2D\xAA\xBB\xCC\xDD\xEE\xFF\x00\x11\x22\x33\x44\x55";
    const std::string card = serial + block1 + block9;
    const std::string other = "\x01\x02\x03\x04" + block1 + block9;
    constexpr int kReader = 4;
    constexpr int kDuo = 8;
    constexpr int kContactCard = 16;
    constexpr int kReaderTest = 64;
    seed("iccard_card_fuzz", "one-card",
         byte(kReader | 1) + card + byte(kReader | 1) + card + byte(kReader));
    seed("iccard_card_fuzz", "two-cards",
         byte(kReader | 1) + card + byte(kReader | 2) + card + other);
    seed("iccard_card_fuzz", "reader-test", byte(kReader | kReaderTest | 1) + card);
    std::string contact(32, '\0');
    contact.replace(24, 7, "\x12\x34\x56\x78\x9A\xBC\xDE");
    seed("iccard_card_fuzz", "contact-card",
         byte(kDuo | kContactCard) + contact + byte(kDuo | kContactCard) + contact);
    seed("iccard_card_fuzz", "reader-gone-and-back",
         byte(kReader | 1) + card + byte(1) + card + byte(kReader | 1) + card);
}

// The printers' languages as the printer libraries write them: a byte giving where the stream is
// split, then a label with a picture in it.
void printerSeeds() {
    raster::Bitmap picture = raster::Bitmap::blank(13, 5);
    for (int i = 0; i < 5; ++i) {
        picture.set(i * 2, i);
        picture.set(12 - i, i);
    }
    seed("label_printer_epl2_fuzz", "label",
         byte(40) + "\nN\nq832\nQ1216,24\nD8\nS6\nZB\n" + epl2::graphicCommand(10, 20, picture) +
             epl2::graphicCommand(820, 1200, picture) + "P1\n^ee\n");
    seed("wristband_zpl_fuzz", "label",
         byte(30) + "~SD15^XA^PW400^LL800^LH0,0^MTT^PMN^POI\n" +
             zpl::graphicField(10, 20, picture) + zpl::graphicField(200, 750, picture) +
             "^PQ1^XZ\n");
    ppla::Format format;
    format.records = {{10, 20, "logo"}, {100, 200, "code"}};
    format.copies = 2;
    seed("winppla_ppla_fuzz", "label",
         byte(60) + ppla::unitCommand(ppla::Unit::Metric) +
             ppla::downloadCommand('A', "logo", picture) +
             ppla::downloadCommand('A', "code", picture) + ppla::formatCommands(format) +
             ppla::deleteCommand('A', "logo") + ppla::clearModuleCommand('A'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: devctl_fuzz_seeds <seed folder>\n";
        return 2;
    }
    folder = argv[1];
    mqttSeeds();
    frontendSeeds();
    deviceSeeds();
    cardSeeds();
    printerSeeds();
    return 0;
}
