#include "devices/serial/port_names.h"

#include <gtest/gtest.h>

namespace devctl::serial {
namespace {

TEST(PortNames, ResolveByMapPathOrComNumber) {
    const PortMap map = {
        {"COM1", "/dev/ttyUSB0"}, {"com2", "/dev/pts/7"},
        {"COM4", "ttyUSB1"},      {"COM5", "/dev/../etc/x"},
        {"USB1", "/dev/usb/lp0"}, {"COM6", "/dev/"},
        {"COM7", "/dev/pts/7\n"}, {"COM8", ""},
    };
    struct Case {
        const char* name;
        const char* path; // nullptr: refused
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyUSB0"}, // an entry of the map wins
        {"COM2", "/dev/pts/7"},   // map keys compare like INI keys
        {"COM3", "/dev/ttyS2"},   // COMn is /dev/ttyS(n-1)
        {"COM12", "/dev/ttyS11"},
        {"USB1", "/dev/usb/lp0"}, // any name may be mapped
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"USB2", "USB2"}, // other names stay and simply fail to open
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM1x", "COM1x"},
        {"COM4", nullptr}, // mapped values must be absolute paths under /dev/
        {"COM5", nullptr},
        {"COM6", nullptr},
        {"COM7", nullptr},
        {"COM8", nullptr},
        {"/tmp/ttyS0", nullptr},
        {"/dev/pts/../../etc/passwd", nullptr},
        {"../tmp/x", nullptr},
        {"..", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const ResolvedPort r = resolvePortName(c.name, map);
        if (c.path == nullptr) {
            EXPECT_EQ(r.path, "") << c.name;
            EXPECT_NE(r.error, "") << c.name;
        } else {
            EXPECT_EQ(r.path, c.path) << c.name;
            EXPECT_EQ(r.error, "") << c.name;
        }
    }
}

TEST(PortNames, ExactKeyIsPreferredOverOneDifferingInCase) {
    const PortMap map = {{"COM1", "/dev/ttyUSB1"}, {"com1", "/dev/ttyUSB0"}};
    EXPECT_EQ(resolvePortName("COM1", map).path, "/dev/ttyUSB1");
    EXPECT_EQ(resolvePortName("com1", map).path, "/dev/ttyUSB0");
}

} // namespace
} // namespace devctl::serial
