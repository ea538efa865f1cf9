#include "service.h"

#include "core/codec.h"
#include "sim/common/pty.h"

#include <cstdio>

namespace devctl::sim {

namespace {

// The eater devctl serves, as every message says.
constexpr const char* kDevice = "6660CCCC";

} // namespace

std::string DepositService::message(const std::string& cmd, const std::string& msg,
                                    const std::vector<std::pair<std::string, std::string>>& extra) {
    frontend::Message m;
    m.set("cmd", cmd).set("dev", kDevice).set("msg", msg).set("sn", std::to_string(++sn_));
    m.set("sign", std::to_string(sn_));
    for (const auto& [key, value] : extra) {
        m.set(key, value);
    }
    return m.serialize();
}

DepositService::Reaction DepositService::received(const std::string& text) {
    Reaction r;
    const auto m = frontend::Message::parse(text);
    if (!m) {
        r.lines.push_back("RECV not a JSON object: " + gbkToUtf8(text));
        return r;
    }
    r.lines.push_back("RECV " + gbkToUtf8(text));
    const std::string cmd = m->getString("cmd");
    if (cmd == "times") {
        // devctl has no shop data yet.
        r.send.push_back(command("init").send.at(0));
    } else if (cmd == "DepozitStart" && !m->getString("msg").empty()) {
        // A count of the eater; the echo of our own start carries our empty msg.
        count_ = static_cast<int>(m->getInt("msg"));
        r.lines.push_back("COUNT " + std::to_string(count_) + " tickets so far");
    } else if (cmd == "DepozitEnd" && printAfterEnd_) {
        printAfterEnd_ = false;
        r.send.push_back(command("print").send.at(0));
    } else if (cmd == "print" && m->getString("result") == "400") {
        r.lines.push_back("RECEIPT " + std::to_string(count_) + " tickets printed by devctl");
        count_ = 0;
    } else if (cmd == "EaterPaperErr" || cmd == "BinFullErr") {
        r.lines.push_back(std::string("EATER ") + (cmd == "EaterPaperErr" ? "paper" : "bin") +
                          (m->getString("msg") == "1" ? " fault" : " fault cleared"));
    }
    return r;
}

DepositService::Reaction DepositService::command(const std::string& line) {
    Reaction r;
    if (line == "heartbeat") {
        r.send.push_back(message("Heartbeat", "normal"));
    } else if (line == "init") {
        r.send.push_back(message(
            "init", "", {{"shopname", gbk("演示门店")}, {"devname", "E01"}, {"explain", ""}}));
    } else if (line == "start") {
        open_ = true;
        count_ = 0;
        r.send.push_back(message("DepozitStart", ""));
    } else if (line == "end") {
        open_ = false;
        printAfterEnd_ = true;
        r.send.push_back(message("DepozitEnd", ""));
    } else if (line == "print") {
        char number[32];
        std::snprintf(number, sizeof number, "R%08d", ++receipts_);
        const std::string now = now_();
        r.send.push_back(message("print", "",
                                 {{"QRcode", number},
                                  {"ticket", std::to_string(count_)},
                                  {"time", now},
                                  {"valid", "2099-12-31 23:59:59"}}));
    } else if (line.starts_with("{")) {
        r.send.push_back(gbk(line));
    } else if (line.starts_with("bytes ")) {
        if (const auto bytes = parseHexBytes(line.substr(6))) {
            r.send.push_back(*bytes);
        } else {
            r.lines.push_back("? not hexadecimal bytes: " + line.substr(6));
        }
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
        r.lines.push_back("? unknown command: " + line);
    }
    return r;
}

} // namespace devctl::sim
