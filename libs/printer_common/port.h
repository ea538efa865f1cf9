#pragma once

// Where a label or wristband printer's data goes, shared by the printer libraries: a raw TCP
// printer ("host:port"), a printer device file (/dev/usb/lp0) or a plain file. The USB printers
// attached to this machine are found through the printer class devices and their IEEE 1284
// device IDs.

#include <string>
#include <string_view>
#include <vector>

namespace devctl::printport {

// "host:port" names a raw TCP printer; anything else is a path.
bool isTcp(const std::string& target);

// No call of a Port waits without limit: a printer that never accepts the connection, stops
// taking bytes or says nothing back costs at most the limit of that step.
class Port {
  public:
    // A printer that takes no byte for this long has stopped reading (jammed, cover open, cable
    // pulled): a working one empties its input buffer into the print head well within it, even
    // while it prints the label before.
    static constexpr int kStallMs = 2000;

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { close(); }

    // A TCP printer must accept within connectMs (all its addresses together); a path is opened
    // for writing and created when missing (but for a device under /dev/), appended to or
    // emptied first (`truncate`). False when it cannot be opened.
    bool open(const std::string& target, bool truncate = false, int connectMs = 300);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool isSocket() const { return socket_; }
    // Writes every byte; false when the printer went away or took no byte for kStallMs.
    bool write(std::string_view bytes);
    // One line the printer sends back (without its CR LF), or empty when the whole line has not
    // come within waitMs. Only a TCP printer answers.
    std::string readLine(int waitMs);

  private:
    int fd_ = -1;
    bool socket_ = false;
};

// What an IEEE 1284 device ID ("MFG:Argox;MDL:OS-214 plus;CMD:PPLA;") says of the printer.
struct DeviceId {
    std::string maker;
    std::string model;
};
DeviceId parseDeviceId(std::string_view id);

struct UsbPrinter {
    std::string path;
    std::string model;
};

// The printer class devices under `dir` (lp0, lp1, ... in order) whose maker starts with `maker`
// (case ignored).
std::vector<UsbPrinter> usbPrinters(std::string_view maker, const std::string& dir = "/dev/usb");

} // namespace devctl::printport
