/*
 * Bridges a QTcpSocket to MqttModule and runs systemd units through the systemctl program. Each
 * socket signal becomes one module call: connected to linkConnected, arriving bytes to
 * linkReceived, a disconnect to linkClosed and errors to linkError. The service calls build a
 * systemctl command line and count only exit code 0 as success.
 */
#include "client_link.h"

#include <QProcess>
#include <QStandardPaths>

namespace devctl::mqtt {

QtClientLink::QtClientLink(MqttModule& module) : module_(module) {
    // Asks for low-latency sending, so small MQTT packets go out without waiting to be merged with
    // later writes.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(&socket_, &QTcpSocket::connected, [this] { module_.linkConnected(); });
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
        // TCP keeps no packet boundaries, so one read may hold part of an MQTT packet or several
        // of them.
        const QByteArray bytes = socket_.readAll();
        module_.linkReceived(std::string_view(bytes.constData(), bytes.size()));
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { module_.linkClosed(); });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
        // The error text reaches the module before any linkClosed below.
        module_.linkError(socket_.errorString().toStdString());
        // A connection that never came up reports no disconnect.
        if (e != QAbstractSocket::RemoteHostClosedError &&
            socket_.state() == QAbstractSocket::UnconnectedState) {
            module_.linkClosed();
        }
    });
}

QtClientLink::~QtClientLink() {
    socket_.disconnect();
}

void QtClientLink::connectTo(const std::string& host, int port) {
    // Drops any open connection or pending attempt at once, so a new connectTo always starts from
    // an unconnected socket.
    socket_.abort();
    socket_.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
}

void QtClientLink::close() {
    socket_.disconnectFromHost();
}

void QtClientLink::write(std::string_view bytes) {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

namespace {

constexpr int kSystemctlWaitMs = 3000;

// Runs systemctl with `args`; its exit code, or -1 when it did not run or end in time.
int systemctl(const QStringList& args, std::string* error = nullptr) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty()) {
        if (error != nullptr) {
            *error = "systemctl not found";
        }
        return -1;
    }
    QProcess p;
    p.start(program, args);
    // Blocks the calling thread for up to 3000 ms; on timeout the process is killed and waited
    // for, so none is left running.
    if (!p.waitForFinished(kSystemctlWaitMs)) {
        p.kill();
        p.waitForFinished();
        if (error != nullptr) {
            *error = "systemctl did not answer";
        }
        return -1;
    }
    // On a normal finish `error` gets the trimmed stderr, which may be empty even when the exit
    // code is not 0.
    if (error != nullptr) {
        *error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed().toStdString();
    }
    return p.exitCode();
}

QString unit(const std::string& name) {
    return QString::fromStdString(name);
}

} // namespace

bool SystemctlServices::exists(const std::string& name) {
    return systemctl({QStringLiteral("cat"), QStringLiteral("--quiet"), unit(name)}) == 0;
}

bool SystemctlServices::running(const std::string& name) {
    return systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), unit(name)}) == 0;
}

bool SystemctlServices::start(const std::string& name, std::string& error) {
    return systemctl({QStringLiteral("start"), unit(name)}, &error) == 0;
}

bool SystemctlServices::stop(const std::string& name, std::string& error) {
    return systemctl({QStringLiteral("stop"), unit(name)}, &error) == 0;
}

} // namespace devctl::mqtt
