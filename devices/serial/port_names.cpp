#include "port_names.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace devctl::serial {

namespace {

constexpr std::string_view kDevDir = "/dev/";
constexpr std::string_view kComPrefix = "COM";
// Linux numbers its built-in serial ports from 0; four digits is far beyond any machine.
constexpr std::size_t kMaxComDigits = 4;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const std::string* findMapping(const std::string& name, const PortMap& serialPorts) {
    if (const auto it = serialPorts.find(name); it != serialPorts.end()) {
        return &it->second;
    }
    for (const auto& [key, value] : serialPorts) {
        if (equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; });
}

// "COMn" with n >= 1 gives n - 1, anything else -1.
int comIndex(std::string_view name) {
    if (name.substr(0, kComPrefix.size()) != kComPrefix) {
        return -1;
    }
    const std::string_view digits = name.substr(kComPrefix.size());
    if (digits.empty() || digits.size() > kMaxComDigits ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return -1;
    }
    int n = 0;
    for (const char c : digits) {
        n = n * 10 + (c - '0');
    }
    return n >= 1 ? n - 1 : -1;
}

ResolvedPort refused(std::string why) {
    return {{}, std::move(why)};
}

} // namespace

bool isDevicePath(const std::string& path) {
    const std::string_view p(path);
    if (p.size() <= kDevDir.size() || p.substr(0, kDevDir.size()) != kDevDir ||
        hasControlCharacter(p)) {
        return false;
    }
    std::size_t start = 1;
    while (start <= p.size()) {
        const std::size_t end = std::min(p.find('/', start), p.size());
        const std::string_view part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

ResolvedPort resolvePortName(const std::string& name, const PortMap& serialPorts) {
    if (name.empty()) {
        return refused("no port name");
    }
    if (const std::string* mapped = findMapping(name, serialPorts)) {
        if (!isDevicePath(*mapped)) {
            return refused("SerialPorts entry of " + name + " is not a device file under /dev/");
        }
        return {*mapped, {}};
    }
    if (name.front() == '/') {
        if (!isDevicePath(name)) {
            return refused("port name is not a device file under /dev/");
        }
        return {name, {}};
    }
    if (const int index = comIndex(name); index >= 0) {
        return {"/dev/ttyS" + std::to_string(index), {}};
    }
    // A plain name is looked up under /dev/ by the port: it must not walk out of there.
    if (name.find('/') != std::string::npos || name == "." || name == ".." ||
        hasControlCharacter(name)) {
        return refused("port name is not a device name");
    }
    return {name, {}};
}

} // namespace devctl::serial
