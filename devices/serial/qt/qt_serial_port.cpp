#include "qt_serial_port.h"

#include "core/codec.h"

#include <QFile>
#include <array>
#include <utility>

namespace devctl::serial {

namespace {

// What a failure of an open port means. QSerialPort's own text is the last system error, which
// after a hang-up is often unrelated ("File exists").
struct FailureText {
    QSerialPort::SerialPortError error;
    const char* text;
};

constexpr std::array<FailureText, 6> kFailureTexts{{
    {QSerialPort::ReadError, "Read error: the device was unplugged or closed"},
    {QSerialPort::ResourceError, "Resource error: the device was unplugged or closed"},
    {QSerialPort::PermissionError, "Permission error on the open port"},
    {QSerialPort::DeviceNotFoundError, "The device is gone"},
    {QSerialPort::OpenError, "Open error on the open port"},
    {QSerialPort::UnknownError, "Unknown port error"},
}};

std::string failureText(QSerialPort::SerialPortError error) {
    for (const FailureText& f : kFailureTexts) {
        if (f.error == error) {
            return f.text;
        }
    }
    return "Port error " + std::to_string(static_cast<int>(error));
}

std::string programText(const QString& text) {
    return gbk(text.toStdString());
}

} // namespace

QtSerialPort::QtSerialPort(int slot, int readIntervalMs, SerialPortEvents& events)
    : slot_(slot), events_(events) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(readIntervalMs);
    quiet_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&quiet_, &QTimer::timeout, &port_, [this] { endChunk(); });
    QObject::connect(&port_, &QSerialPort::readyRead, &port_, [this] { onReadyRead(); });
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                     [this](QSerialPort::SerialPortError e) { onError(e); });
}

QtSerialPort::~QtSerialPort() {
    quiet_.stop();
    port_.disconnect();
    port_.close();
}

bool QtSerialPort::open(const std::string& devicePath, int baud, int stopBits) {
    if (port_.isOpen()) {
        error_ = "Port is already open";
        return false;
    }
    port_.setPortName(QFile::decodeName(QByteArray::fromStdString(devicePath)));
    port_.setBaudRate(baud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    failed_ = false;
    writeFailed_ = false;
    overflowed_ = false;
    configuring_ = true;
    const bool opened = port_.open(QIODevice::ReadWrite);
    if (opened) {
        // Pseudo-terminals and some adapters have no modem lines: that failure is harmless.
        port_.setDataTerminalReady(false);
        port_.setRequestToSend(false);
        port_.clearError();
    } else {
        error_ = programText(port_.errorString());
    }
    configuring_ = false;
    return opened;
}

bool QtSerialPort::close() {
    quiet_.stop();
    overflowed_ = false;
    if (port_.isOpen()) {
        port_.close();
    }
    return true;
}

void QtSerialPort::write(std::string bytes) {
    if (!port_.isOpen() || bytes.empty()) {
        return;
    }
    port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Hand the bytes to the driver now rather than at the next turn of the event loop: a write
    // made while the message thread is busy (a dispatch, a status loop tick) would otherwise
    // wait for the loop. flush() does not block.
    port_.flush();
}

void QtSerialPort::onError(QSerialPort::SerialPortError error) {
    if (configuring_ || !port_.isOpen()) {
        return; // failures while opening are answered by open() itself
    }
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::UnsupportedOperationError: // no modem lines, as on pseudo-terminals
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        return;
    case QSerialPort::WriteError:
        if (!std::exchange(writeFailed_, true)) {
            events_.onWriteError(slot_, programText(port_.errorString()));
        }
        return;
    default:
        break;
    }
    // A port whose device went away reports the same error again and again until it is
    // closed: the first report closes it.
    if (std::exchange(failed_, true)) {
        return;
    }
    close();
    events_.onPortError(slot_, failureText(error));
}

void QtSerialPort::onReadyRead() {
    // A full receive buffer goes on at once; the rest of that chunk, up to the next quiet
    // spell, has no room and is dropped.
    if (!overflowed_ && port_.bytesAvailable() >= static_cast<qint64>(kReceiveBufferSize)) {
        overflowed_ = true;
        deliver();
    }
    if (!port_.isOpen()) {
        return;
    }
    if (overflowed_) {
        port_.skip(port_.bytesAvailable());
    }
    quiet_.start();
}

void QtSerialPort::endChunk() {
    if (!std::exchange(overflowed_, false)) {
        deliver();
    }
    if (port_.isOpen()) {
        port_.skip(port_.bytesAvailable());
    }
}

void QtSerialPort::deliver() {
    if (!port_.isOpen() || port_.bytesAvailable() == 0) {
        return;
    }
    const QByteArray chunk = port_.read(static_cast<qint64>(kReceiveBufferSize));
    events_.onReceive(slot_, std::string_view(chunk.constData(), chunk.size()));
}

std::unique_ptr<SerialPort> QtSerialPortFactory::create(int slot, SerialPortEvents& events) {
    return std::make_unique<QtSerialPort>(slot, readIntervalMs(slot), events);
}

} // namespace devctl::serial
