#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace devctl::serial {

// The slots of the kiosk: 1..8 are opened with the devices, 9 only has settings.
inline constexpr int kFirstSlot = 1;
inline constexpr int kLastOpenedSlot = 8;
inline constexpr int kIoCtrlSlot = 8;
inline constexpr int kBillSlot = 6;

// The largest chunk one receive event carries: the size of the receive buffer.
inline constexpr std::size_t kReceiveBufferSize = 4096;

// What an open port reports, on the program's one thread.
class SerialPortEvents {
  public:
    virtual ~SerialPortEvents() = default;
    // A chunk of received bytes: what the line delivered until it fell quiet for the slot's read
    // interval (or the receive buffer filled). Never empty.
    virtual void onReceive(int slot, std::string_view bytes) = 0;
    // The port failed after opening (device unplugged, other end of a pseudo-terminal closed).
    // The port is closed when this arrives; reported once per opening.
    virtual void onPortError(int slot, const std::string& text) = 0;
    // A write failed; the bytes are lost, the port stays open. Reported once per opening.
    virtual void onWriteError(int slot, const std::string& text) = 0;
};

// One serial port. Every open applies 8 data bits, no parity, the given stop bits, no flow
// control and DTR and RTS off.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    // Opens the device file. Opening a port that is already open fails.
    virtual bool open(const std::string& devicePath, int baud, int stopBits) = 0;
    // Text of the last failed open.
    virtual std::string errorString() const = 0;
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes and returns at once. Bytes for a closed port are dropped.
    virtual void write(std::string bytes) = 0;
};

class SerialPortFactory {
  public:
    virtual ~SerialPortFactory() = default;
    // The port of one slot, reporting to `events` for the whole of its life.
    virtual std::unique_ptr<SerialPort> create(int slot, SerialPortEvents& events) = 0;
};

// Quiet time on the line, in milliseconds, after which the bytes collected so far are handed
// on as one chunk. The devices rely on it: a scanner code or a card dispenser reply arrives as
// one chunk when the pause after it is longer than the pauses inside it.
int readIntervalMs(int slot);

} // namespace devctl::serial
