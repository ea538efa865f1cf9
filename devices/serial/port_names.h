#pragma once

#include <map>
#include <string>

namespace devctl::serial {

// The [SerialPorts] section of devctl.ini: port name as the slots use it ("COM1") -> device
// file ("/dev/ttyUSB0").
using PortMap = std::map<std::string, std::string>;

struct ResolvedPort {
    std::string path;  // what the port is opened with
    std::string error; // not empty: the name was refused and nothing is to be opened
};

// Turns a slot's port name into the device file it opens, the one place where configured text
// becomes a path:
//  - an entry of [SerialPorts] for the name (keys compare without regard to case, as INI keys
//    do) wins; its value must be an absolute path under /dev/;
//  - a name that is already a path ("/dev/ttyACM0") stays, under the same rule;
//  - "COMn" (n >= 1) means /dev/ttyS(n-1);
//  - any other plain name ("USB1") stays as it is and simply fails to open.
ResolvedPort resolvePortName(const std::string& name, const PortMap& serialPorts);

// An absolute path below /dev/ with no "." or ".." component and no control characters.
bool isDevicePath(const std::string& path);

} // namespace devctl::serial
