#pragma once

#include "devices/serial/serial_port.h"

#include <QSerialPort>
#include <QTimer>

namespace devctl::serial {

// A slot's port on QSerialPort, living on the program's one thread. Bytes are collected until
// the line has been quiet for the slot's read interval, then handed on as one chunk. A chunk is
// at most kReceiveBufferSize bytes: one that fills the buffer is handed on at once, and the
// bytes after it until the line falls quiet are dropped.
class QtSerialPort final : public SerialPort {
  public:
    QtSerialPort(int slot, int readIntervalMs, SerialPortEvents& events);
    ~QtSerialPort() override;
    QtSerialPort(const QtSerialPort&) = delete;
    QtSerialPort& operator=(const QtSerialPort&) = delete;

    bool open(const std::string& devicePath, int baud, int stopBits) override;
    std::string errorString() const override { return error_; }
    bool close() override;
    bool isOpen() const override { return port_.isOpen(); }
    void write(std::string bytes) override;

  private:
    void onError(QSerialPort::SerialPortError error);
    void onReadyRead();
    void endChunk();
    // Hands on what was received, up to kReceiveBufferSize bytes.
    void deliver();

    int slot_;
    SerialPortEvents& events_;
    QSerialPort port_;
    QTimer quiet_;
    bool configuring_ = false;
    bool failed_ = false;
    bool writeFailed_ = false;
    bool overflowed_ = false; // the chunk filled the buffer: the rest of it is dropped
    std::string error_;
};

class QtSerialPortFactory final : public SerialPortFactory {
  public:
    std::unique_ptr<SerialPort> create(int slot, SerialPortEvents& events) override;
};

} // namespace devctl::serial
