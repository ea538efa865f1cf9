#pragma once

#include "devices/serial/serial_port.h"
#include "support/recording_frontend.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace devctl::serial::test {

// A port that remembers what was asked of it.
class FakePort : public SerialPort {
  public:
    struct OpenCall {
        std::string path;
        int baud;
        int stopBits;
    };

    bool open(const std::string& devicePath, int baud, int stopBits) override {
        opens.push_back({devicePath, baud, stopBits});
        if (!openError.empty()) {
            return false;
        }
        opened = true;
        return true;
    }
    std::string errorString() const override { return openError; }
    bool close() override {
        ++closes;
        if (failClose) {
            return false;
        }
        opened = false;
        return true;
    }
    bool isOpen() const override { return opened; }
    void write(std::string bytes) override { written.push_back(std::move(bytes)); }

    std::string openError; // not empty: open fails with this text
    bool failClose = false;
    bool opened = false;
    int closes = 0;
    std::vector<OpenCall> opens;
    std::vector<std::string> written;
};

class FakeFactory : public SerialPortFactory {
  public:
    std::unique_ptr<SerialPort> create(int slot, SerialPortEvents&) override {
        auto port = std::make_unique<FakePort>();
        ports.at(static_cast<std::size_t>(slot)) = port.get();
        return port;
    }
    FakePort& port(int slot) { return *ports.at(static_cast<std::size_t>(slot)); }

    std::array<FakePort*, kLastOpenedSlot + 1> ports{};
};

using devctl::test::RecordingFrontend;

} // namespace devctl::serial::test
