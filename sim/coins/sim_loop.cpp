#include "sim_loop.h"

#include "sim/common/operator_input.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace devctl::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Time passes for the device at least this often.
constexpr int kTickMs = 50;

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

void say(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

class Loop {
  public:
    Loop(PtyMaster& pty, CoinDevice device) : pty_(pty), device_(std::move(device)) {}
    void run();

  private:
    void emit(const SimOutput& out);
    void command(const std::string& line);

    PtyMaster& pty_;
    CoinDevice device_;
    OperatorInput operator_;
};

void Loop::emit(const SimOutput& out) {
    if (!out.bytes.empty() && !pty_.writeAll(out.bytes)) {
        say("TX lost: the line is closed");
    }
    for (const std::string& line : out.lines) {
        say(line);
    }
}

void Loop::run() {
    auto last = Clock::now();
    while (gStop == 0) {
        const bool attached = pty_.slaveAttached();
        // A negative descriptor takes no part in poll().
        pollfd fds[2] = {{attached ? pty_.fd() : -1, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, operator_.open() ? 2 : 1, kTickMs) < 0) {
            continue; // a signal: the loop condition decides
        }
        if ((fds[0].revents & POLLIN) != 0) {
            emit(device_.receive(pty_.readAvailable()));
        }
        if (operator_.open() && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            operator_.read([this](const std::string& line) { command(line); });
        }
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms > 0) {
            last = now;
            emit(device_.advance(static_cast<int>(ms)));
        }
    }
}

void Loop::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    std::string arg;
    in >> verb >> arg;
    if (verb.empty()) {
        return;
    }
    if (verb == "quit") {
        gStop = 1;
        return;
    }
    SimOutput out;
    if (!device_.command(verb, arg, out)) {
        out.say("ERR unknown command or argument: " + line);
    }
    emit(out);
}

} // namespace

bool onOff(const std::string& arg, bool& flag) {
    if (arg != "on" && arg != "off") {
        return false;
    }
    flag = arg == "on";
    return true;
}

bool count(const std::string& arg, int& value) {
    int v = 0;
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), v);
    if (arg.empty() || error != std::errc() || end != arg.data() + arg.size() || v < 0) {
        return false;
    }
    value = v;
    return true;
}

int runCoinDevice(const char* program, const std::string& linkFile, CoinDevice device) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    PtyMaster pty;
    if (!pty.open()) {
        std::cerr << program << ": " << pty.error() << '\n';
        return 1;
    }
    // The link file is complete before anyone is told about the port.
    if (!linkFile.empty() && !writeFileAtomically(linkFile, pty.slavePath())) {
        std::cerr << program << ": cannot write the link file\n";
        return 1;
    }
    say("PTY " + pty.slavePath());
    Loop loop(pty, std::move(device));
    loop.run();
    return 0;
}

} // namespace devctl::sim
