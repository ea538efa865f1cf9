// devctl-sim-scanner: a barcode scanner on a pseudo-terminal. It prints "PTY <slave path>" as
// its first line; every line read from standard input is sent as one scan (its text as raw
// bytes, no line ending; with --hex the line read as hexadecimal bytes). --every N --code TEXT
// also sends TEXT every N seconds. It serves until it is ended, also after standard input ends.
#include "sim/common/pty.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

struct Options {
    std::string linkFile;
    bool hex = false;
    int everySeconds = 0;
    std::string code;
};

void usage() {
    std::fprintf(stderr, "usage: devctl-sim-scanner [--link-file PATH] [--hex] "
                         "[--every SECONDS --code TEXT]\n");
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--hex") {
            o.hex = true;
        } else if (arg == "--link-file" && hasValue) {
            o.linkFile = argv[++i];
        } else if (arg == "--every" && hasValue) {
            o.everySeconds = std::atoi(argv[++i]);
        } else if (arg == "--code" && hasValue) {
            o.code = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    if (o.everySeconds < 0 || (o.everySeconds > 0 && o.code.empty())) {
        return std::nullopt;
    }
    return o;
}

class Scanner {
  public:
    Scanner(devctl::sim::PtyMaster& pty, bool hex) : pty_(pty), hex_(hex) {}

    void scan(const std::string& line) {
        std::string bytes = line;
        if (hex_) {
            const auto parsed = devctl::sim::parseHexBytes(line);
            if (!parsed) {
                std::fprintf(stderr, "sim-scanner: not hexadecimal bytes, skipped\n");
                return;
            }
            bytes = *parsed;
        }
        pty_.readAvailable(); // what the program sends to a scanner is of no interest
        if (bytes.empty()) {
            return;
        }
        if (!pty_.slaveAttached()) {
            std::fprintf(stderr, "sim-scanner: no program has the port open, scan dropped\n");
            return;
        }
        if (!pty_.writeAll(bytes)) {
            std::fprintf(stderr, "sim-scanner: write failed\n");
            return;
        }
        std::printf("SENT %zu\n", bytes.size());
        std::fflush(stdout);
    }

  private:
    devctl::sim::PtyMaster& pty_;
    bool hex_;
};

// Splits complete lines off `pending` and scans each, without its line ending.
void scanLines(std::string& pending, Scanner& scanner) {
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        scanner.scan(line);
    }
}

void serve(const Options& o, Scanner& scanner) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::seconds(o.everySeconds);
    auto nextCode = Clock::now() + period;
    bool inputOpen = true;
    std::string pending;
    for (;;) {
        int timeoutMs = -1;
        if (o.everySeconds > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextCode - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, left.count()));
        }
        // With input ended and no periodic code this waits for ever: the port stays served.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, inputOpen ? 1 : 0, timeoutMs);
        if (ready > 0 && (in.revents & (POLLIN | POLLHUP)) != 0) {
            char buf[1024];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                inputOpen = false; // keep serving the port
            } else {
                pending.append(buf, static_cast<std::size_t>(n));
                scanLines(pending, scanner);
            }
        }
        if (o.everySeconds > 0 && Clock::now() >= nextCode) {
            scanner.scan(o.code);
            nextCode += period;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    devctl::sim::PtyMaster pty;
    if (!pty.open()) {
        std::fprintf(stderr, "sim-scanner: %s\n", pty.error().c_str());
        return 1;
    }
    // The link file is in place before the first line appears.
    if (!options->linkFile.empty() &&
        !devctl::sim::writeFileAtomically(options->linkFile, pty.slavePath())) {
        std::fprintf(stderr, "sim-scanner: cannot write %s\n", options->linkFile.c_str());
        return 1;
    }
    std::printf("PTY %s\n", pty.slavePath().c_str());
    std::fflush(stdout);
    Scanner scanner(pty, options->hex);
    serve(*options, scanner);
}
