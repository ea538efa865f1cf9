// devctl-frontend-demo: listens where devctl expects its front-end, checks the signature of
// every message devctl sends, answers heartbeats and card reports, and sends commands typed on
// standard input. One line per event on standard output.
#include "demo_peer.h"
#include "frontend/receive_buffer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using devctl::frontend::ReceiveBuffer;
namespace sim = devctl::sim;

constexpr const char* kDefaultKey = "0123456789abcdef0123456789abcdef";
constexpr std::size_t kMaxInputLine = 64 * 1024;

struct Options {
    quint16 port = 3456;
    QHostAddress listen{QHostAddress::LocalHost};
    std::string key;
    bool autoAnswer = true;
};

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char kUsage[] =
    "usage: devctl-frontend-demo [--port N] [--listen ADDRESS] [--key KEY] [--no-auto-answer]\n"
    "  --port N          TCP port to listen on (default 3456)\n"
    "  --listen ADDRESS  address to listen on (default 127.0.0.1)\n"
    "  --key KEY         signing key shared with devctl (default: $DEVCTL_SIGN_KEY, else the\n"
    "                    demo key of the simulated kiosk)\n"
    "  --no-auto-answer  do not answer heartbeats (cmd 7), card reports (cmd 1, 2, 3, 13),\n"
    "                    token reports (cmd 11) and deposit reports (cmd 503)\n"
    "standard input: a number N sends {\"cmd\":N}; a line starting with '{' is sent as it is;\n"
    "  sell N            sell N tokens (cmd 9)\n"
    "  deposit           start the coin deposit machine (cmd 501)\n"
    "  credit [N]        credit N tokens, or the deposit total last reported (cmd 504)\n";

std::optional<quint16> portNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<quint16>(value);
}

std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    const char* envKey = std::getenv("DEVCTL_SIGN_KEY");
    o.key = envKey != nullptr && *envKey != '\0' ? envKey : kDefaultKey;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--no-auto-answer") {
            o.autoAnswer = false;
        } else if (arg == "--port" && hasValue) {
            const auto port = portNumber(argv[++i]);
            if (!port) {
                return std::nullopt;
            }
            o.port = *port;
        } else if (arg == "--listen" && hasValue) {
            if (!o.listen.setAddress(QString::fromLocal8Bit(argv[++i]))) {
                return std::nullopt;
            }
        } else if (arg == "--key" && hasValue) {
            o.key = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return o;
}

class DemoFrontend {
  public:
    explicit DemoFrontend(Options options) : options_(std::move(options)) {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_,
                         [this] { acceptConnections(); });
    }

    bool listen() {
        if (!server_.listen(options_.listen, options_.port)) {
            say("cannot listen on " + where() + ": " + server_.errorString().toStdString());
            return false;
        }
        say("listening on " + where() + (options_.autoAnswer ? "" : " (no auto answer)"));
        return true;
    }

    void watchStdin(bool open) {
        if (!open) {
            say("no standard input; serving on");
            return;
        }
        stdin_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdin_.get(), &QSocketNotifier::activated, stdin_.get(),
                         [this] { readStdin(); });
    }

  private:
    std::string where() const {
        return options_.listen.toString().toStdString() + ":" + std::to_string(options_.port);
    }

    static std::string peerName(const QTcpSocket* s) {
        return s->peerAddress().toString().toStdString() + ":" + std::to_string(s->peerPort());
    }

    void acceptConnections() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            clients_[s];
            say("connected " + peerName(s));
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { readClient(s); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                say("disconnected " + peerName(s));
                clients_.erase(s);
                s->deleteLater();
            });
        }
    }

    void readClient(QTcpSocket* s) {
        const QByteArray bytes = s->readAll();
        ReceiveBuffer& buffer = clients_[s];
        buffer.append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        while (const auto object = buffer.nextObject()) {
            handleObject(s, *object);
        }
    }

    void handleObject(QTcpSocket* s, const std::string& object) {
        const sim::Verdict verdict = sim::verify(object, options_.key);
        say(std::string("RECV ") + sim::verdictText(verdict) + " " + sim::printable(object));
        commands_.seen(object);
        if (!options_.autoAnswer) {
            return;
        }
        if (const auto answer = sim::autoAnswer(object)) {
            send(s, *answer);
        }
    }

    void send(QTcpSocket* s, const std::string& text) {
        s->write(text.data(), static_cast<qint64>(text.size()));
        say("SEND " + sim::printable(text));
    }

    void readStdin() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            stdin_->setEnabled(false);
            if (!stdinLine_.empty()) {
                command(stdinLine_);
                stdinLine_.clear();
            }
            say("standard input closed; serving on");
            return;
        }
        stdinLine_.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = stdinLine_.find('\n')) != std::string::npos;) {
            command(stdinLine_.substr(0, eol));
            stdinLine_.erase(0, eol + 1);
        }
        if (stdinLine_.size() > kMaxInputLine) {
            say("input line too long, dropped");
            stdinLine_.clear();
        }
    }

    void command(const std::string& line) {
        std::string why;
        const auto text = commands_.fromLine(line, why);
        if (!text) {
            if (line.find_first_not_of(" \t\r") != std::string::npos) {
                say("? " + why);
            }
            return;
        }
        if (clients_.empty()) {
            say("NOT SENT (no connection) " + sim::printable(*text));
            return;
        }
        for (auto& [client, buffer] : clients_) {
            send(client, *text);
        }
    }

    Options options_;
    QTcpServer server_;
    std::map<QTcpSocket*, ReceiveBuffer> clients_;
    std::unique_ptr<QSocketNotifier> stdin_;
    std::string stdinLine_;
    sim::DemoCommands commands_;
};

} // namespace

int main(int argc, char** argv) {
    // With standard input closed, descriptor 0 would go to the next socket or event descriptor
    // opened and be read as input: keep it taken.
    const bool stdinOpen = fcntl(STDIN_FILENO, F_GETFD) != -1;
    if (!stdinOpen && open("/dev/null", O_RDONLY) != STDIN_FILENO) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    const auto options = parseArgs(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    DemoFrontend demo(*options);
    if (!demo.listen()) {
        return 1;
    }
    demo.watchStdin(stdinOpen);
    return QCoreApplication::exec();
}
