// devctl-sim-dispenser: a simulated card dispenser on a pseudo-terminal.
//
// Prints "PTY <slave path>" first; devctl's card dispenser slot opens that path. Every frame
// received and every reply sent is printed as one line. Commands on standard input:
//   insert [cardno]      a customer pushes a card (14 hex digits) into the mouth
//   take                 the customer takes the card waiting at the mouth
//   refuse-key on|off    cards refuse every key
//   empty                the stacker runs out of cards
//   cards N              refill the stacker with N cards
//   silent on|off        the dispenser answers nothing
//   settle MS            replies wait for MS ms of quiet line (0: every command answered at once)
//   merge N              the replies to the next N commands go out together, in one write
//   status               print the dispenser's state
//   quit                 end the simulator
// The option --settle MS sets the settle time from the start (default 50 ms).

#include "sim/common/operator_input.h"
#include "sim/common/pty.h"
#include "sim/dispenser/model.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using devctl::sim::DispenserModel;
using devctl::sim::spacedHex;
using Clock = std::chrono::steady_clock;

// A command that arrives while the dispenser is still answering the one before is answered
// together with it: replies wait for this long a quiet line, then go out in one write.
constexpr int kSettleMs = 50;
// Replies held for a merge go out anyway when the commands still missing do not come.
constexpr auto kMergeWait = std::chrono::seconds(2);
// While nobody has the port open the master only reports a hang-up: look again this often.
constexpr int kDetachedPollMs = 100;

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

void say(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

bool isKey(const std::string& s) {
    if (s.size() != 12) {
        return false;
    }
    for (const char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

struct Args {
    DispenserModel::Options model;
    std::string linkFile;
    int settleMs = kSettleMs;
};

std::optional<int> number(const char* text) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(text, &used);
        return used == std::string(text).size() && n >= 0 ? std::optional<int>(n) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Args> parseArgs(int argc, char** argv) {
    Args a;
    const std::map<std::string, std::function<bool(const char*)>> options = {
        {"--cards",
         [&](const char* v) {
             return (a.model.cards = number(v).value_or(-1)) >= 0;
         }},
        {"--few",
         [&](const char* v) {
             return (a.model.fewCards = number(v).value_or(-1)) >= 0;
         }},
        {"--box-capacity",
         [&](const char* v) {
             return (a.model.boxCapacity = number(v).value_or(0)) > 0;
         }},
        {"--key",
         [&](const char* v) {
             return isKey(a.model.sectorKey = v);
         }},
        {"--link-file",
         [&](const char* v) {
             return !(a.linkFile = v).empty();
         }},
        {"--settle",
         [&](const char* v) {
             return (a.settleMs = number(v).value_or(-1)) >= 0;
         }},
    };
    for (int i = 1; i < argc; i += 2) {
        const auto it = options.find(argv[i]);
        if (it == options.end() || i + 1 >= argc || !it->second(argv[i + 1])) {
            std::cerr << "usage: devctl-sim-dispenser [--cards N] [--few N] [--box-capacity N]"
                         " [--key 12HEX] [--link-file PATH] [--settle MS]\n";
            return std::nullopt;
        }
    }
    return a;
}

class Simulator {
  public:
    Simulator(const Args& args, devctl::sim::PtyMaster& pty)
        : model_(args.model), pty_(pty), settle_(args.settleMs) {}

    void run();

  private:
    void readSerial();
    void flushReplies();
    void command(const std::string& line);
    int pollTimeoutMs(bool attached) const;

    DispenserModel model_;
    devctl::sim::PtyMaster& pty_;
    std::chrono::milliseconds settle_;
    int mergeLeft_ = 0; // replies still to come before the held ones go out together
    std::vector<std::string> replies_;
    Clock::time_point flushAt_{};
    devctl::sim::OperatorInput operator_;
};

int Simulator::pollTimeoutMs(bool attached) const {
    if (replies_.empty()) {
        return attached ? -1 : kDetachedPollMs;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(flushAt_ - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void Simulator::run() {
    while (gStop == 0) {
        const bool attached = pty_.slaveAttached();
        // A negative descriptor takes no part in poll().
        pollfd fds[2] = {{attached ? pty_.fd() : -1, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int n = poll(fds, operator_.open() ? 2 : 1, pollTimeoutMs(attached));
        if (n < 0) {
            continue; // a signal: the loop condition decides
        }
        if ((fds[0].revents & POLLIN) != 0) {
            readSerial();
        }
        if (operator_.open() && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            operator_.read([this](const std::string& line) { command(line); });
        }
        if (!replies_.empty() && Clock::now() >= flushAt_) {
            flushReplies();
        }
    }
}

void Simulator::readSerial() {
    const std::string bytes = pty_.readAvailable();
    for (const auto& e : model_.receive(bytes)) {
        say("RX " + e.shown + "  " + e.what);
        if (!e.reply.empty()) {
            replies_.push_back(e.reply);
            mergeLeft_ = mergeLeft_ > 0 ? mergeLeft_ - 1 : 0;
        }
        flushAt_ = Clock::now() + (mergeLeft_ > 0 ? kMergeWait : settle_);
    }
}

void Simulator::flushReplies() {
    std::string out;
    for (const auto& r : replies_) {
        out += r;
    }
    const bool written = pty_.writeAll(out);
    for (const auto& r : replies_) {
        say((written ? "TX " : "TX lost ") + spacedHex(r));
    }
    replies_.clear();
    mergeLeft_ = 0;
}

void Simulator::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    std::string arg;
    in >> verb >> arg;
    const auto onOff = [&](const std::function<void(bool)>& set) {
        if (arg != "on" && arg != "off") {
            return say("ERR expected on|off");
        }
        set(arg == "on");
        say("OK " + verb + " " + arg);
    };
    const std::map<std::string, std::function<void()>> verbs = {
        {"insert",
         [&] {
             const bool ok =
                 model_.insertCard(arg.empty() ? std::nullopt : std::optional<std::string>(arg));
             say(ok ? "OK inserted " + model_.cardNumber() : "ERR channel occupied or bad number");
         }},
        {"take",
         [&] {
             say(model_.takeCard() ? "OK taken" : "ERR no card at the mouth");
         }},
        {"refuse-key",
         [&] {
             onOff([&](bool on) { model_.setRefuseKey(on); });
         }},
        {"silent",
         [&] {
             onOff([&](bool on) { model_.setSilent(on); });
         }},
        {"empty",
         [&] {
             model_.setCards(0);
             say("OK empty");
         }},
        {"cards",
         [&] {
             const auto n = number(arg.c_str());
             if (!n) {
                 return say("ERR expected a count");
             }
             model_.setCards(*n);
             say("OK cards " + arg);
         }},
        {"settle",
         [&] {
             const auto ms = number(arg.c_str());
             if (!ms) {
                 return say("ERR expected milliseconds");
             }
             settle_ = std::chrono::milliseconds(*ms);
             say("OK settle " + arg);
         }},
        {"merge",
         [&] {
             const auto n = number(arg.c_str());
             if (!n || *n == 0) {
                 return say("ERR expected a count of replies");
             }
             mergeLeft_ = *n;
             say("OK merge " + arg);
         }},
        {"status",
         [&] {
             say("STATUS " + model_.statusText());
         }},
        {"quit",
         [&] {
             gStop = 1;
         }},
    };
    const auto it = verbs.find(verb);
    if (it != verbs.end()) {
        it->second();
    } else if (!verb.empty()) {
        say("ERR unknown command");
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Args> args = parseArgs(argc, argv);
    if (!args) {
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    devctl::sim::PtyMaster pty;
    if (!pty.open()) {
        std::cerr << "devctl-sim-dispenser: " << pty.error() << '\n';
        return 1;
    }
    // The link file is complete before anyone is told about the port.
    if (!args->linkFile.empty() &&
        !devctl::sim::writeFileAtomically(args->linkFile, pty.slavePath())) {
        std::cerr << "devctl-sim-dispenser: cannot write the link file\n";
        return 1;
    }
    say("PTY " + pty.slavePath());
    Simulator sim(*args, pty);
    sim.run();
    return 0;
}
