// devctl-sim-ticketer: networked ticket machines and the forwarding server they reach through
// devctl, all on loopback. The machines connect to devctl's forwarder one after the other (so
// they hold its connection list in their order) and send V2 request frames with their device
// numbers; the forwarding server answers every frame with a reply addressed to the device that
// sent it, and any other block with "ACK " and the block. Output lines:
//   SERVER listening on 127.0.0.1:<port>
//   SERVER link <k> connected / SERVER got <hex> on link <k> (device <n>) / SERVER answers <hex>
//   MACHINE <i> (<number>) connected to devctl / sent <hex> / got <hex>: for me | NOT FOR ME
// Commands on standard input: "send <i>" (machine i sends a frame), "raw <i> <text>" (machine i
// sends a block that is no frame), "all" (each machine sends a frame).
#include "core/codec.h"
#include "devices/v2/frame.h"
#include "sim/common/operator_input.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using devctl::toHex;
using SteadyClock = std::chrono::steady_clock;

struct Options {
    int devctlPort = 23460;
    int serverPort = 23470;
    int machines = 3;
    std::uint32_t firstNumber = 0x0A000001;
};

std::uint32_t addressAt(std::string_view block, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        v = (v << 8) | static_cast<std::uint8_t>(block[at + k]);
    }
    return v;
}

bool isFrame(std::string_view block) {
    return block.size() >= devctl::v2::kFrameSize &&
           static_cast<std::uint8_t>(block[0]) == devctl::v2::kSync &&
           static_cast<std::uint8_t>(block[1]) == devctl::v2::kSync;
}

// A chunk read from a stream may hold several blocks that were written one after the other:
// whole V2 frames are taken one by one, and what is no frame is one block.
std::vector<std::string> blocksOf(std::string_view chunk) {
    std::vector<std::string> blocks;
    while (isFrame(chunk)) {
        blocks.emplace_back(chunk.substr(0, devctl::v2::kFrameSize));
        chunk.remove_prefix(devctl::v2::kFrameSize);
    }
    if (!chunk.empty()) {
        blocks.emplace_back(chunk);
    }
    return blocks;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A chunk from a socket; empty when the peer closed or failed.
std::string readChunk(int fd) {
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void say(const char* format, auto... args) {
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

struct Machine {
    int index = 0;
    std::uint32_t number = 0;
    int fd = -1;
    int sent = 0;
};

class Kiosk {
  public:
    explicit Kiosk(const Options& o) : o_(o) {
        for (int i = 0; i < o.machines; ++i) {
            machines_.push_back({i + 1, o.firstNumber + static_cast<std::uint32_t>(i)});
        }
    }

    bool listen() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a = loopback(o_.serverPort);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0) {
            say("ERR forwarding server cannot listen on %d: %s", o_.serverPort,
                std::strerror(errno));
            return false;
        }
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        say("SERVER listening on 127.0.0.1:%d", ntohs(a.sin_port));
        return true;
    }

    void run() {
        devctl::sim::OperatorInput input;
        for (;;) {
            connectNext();
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const int l : links_) {
                fds.push_back({l, POLLIN, 0});
            }
            for (const Machine& m : machines_) {
                fds.push_back({m.fd, POLLIN, 0}); // fd -1 is skipped by poll
            }
            fds.push_back({input.open() ? STDIN_FILENO : -1, POLLIN, 0});
            poll(fds.data(), fds.size(), 200);
            std::size_t at = 1;
            serveLinks(fds, at);
            serveMachines(fds, at);
            if ((fds[at].revents & (POLLIN | POLLHUP)) != 0) {
                input.read([this](const std::string& line) { command(line); });
            }
            // Last: a new link has no entry in this round's list.
            if ((fds[0].revents & POLLIN) != 0) {
                accept();
            }
        }
    }

  private:
    // Machines connect in their order, each once the one before it is connected.
    void connectNext() {
        const auto now = SteadyClock::now();
        for (Machine& m : machines_) {
            if (m.fd >= 0) {
                continue;
            }
            if (now < nextTry_) {
                return;
            }
            nextTry_ = now + std::chrono::milliseconds(500);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in a = loopback(o_.devctlPort);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                return;
            }
            m.fd = fd;
            say("MACHINE %d (%08X) connected to devctl", m.index, m.number);
            // Give devctl the moment to put it into its list before the next one comes.
            nextTry_ = now + std::chrono::milliseconds(100);
            return;
        }
    }

    void accept() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) {
            links_.push_back(fd);
            say("SERVER link %zu connected", links_.size());
        }
    }

    void serveLinks(const std::vector<pollfd>& fds, std::size_t& at) {
        for (std::size_t k = 0; k < links_.size(); ++k, ++at) {
            if ((fds[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const std::string block = readChunk(links_[k]);
            if (block.empty()) {
                say("SERVER link %zu closed", k + 1);
                close(links_[k]);
                links_[k] = -1;
                continue;
            }
            for (const std::string& b : blocksOf(block)) {
                answer(links_[k], k + 1, b);
            }
        }
    }

    void answer(int fd, std::size_t link, const std::string& block) {
        std::string reply;
        if (isFrame(block)) {
            const std::uint32_t device = addressAt(block, devctl::v2::kSecondAddress);
            say("SERVER got %s on link %zu (device %08X)", toHex(block).c_str(), link, device);
            reply = devctl::v2::makeFrame({device, addressAt(block, devctl::v2::kFirstAddress),
                                           false, 0, static_cast<std::uint8_t>(block[29])});
        } else {
            say("SERVER got %s on link %zu (no frame)", toHex(block).c_str(), link);
            reply = "ACK " + block;
        }
        say("SERVER answers %s", toHex(reply).c_str());
        writeAll(fd, reply);
    }

    void serveMachines(const std::vector<pollfd>& fds, std::size_t& at) {
        for (Machine& m : machines_) {
            const short ev = fds[at++].revents;
            if (m.fd < 0 || (ev & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const std::string block = readChunk(m.fd);
            if (block.empty()) {
                say("MACHINE %d (%08X) lost devctl", m.index, m.number);
                close(m.fd);
                m.fd = -1;
                continue;
            }
            for (const std::string& b : blocksOf(block)) {
                const bool mine = isFrame(b) ? addressAt(b, devctl::v2::kFirstAddress) == m.number
                                             : b.starts_with("ACK ");
                say("MACHINE %d (%08X) got %s: %s", m.index, m.number, toHex(b).c_str(),
                    mine ? "for me" : "NOT FOR ME");
            }
        }
    }

    void command(const std::string& line) {
        char word[16] = {};
        int index = 0;
        int used = 0;
        std::sscanf(line.c_str(), "%15s %d %n", word, &index, &used);
        const std::string w = word;
        if (w == "all") {
            for (Machine& m : machines_) {
                sendFrame(m);
            }
        } else if ((w == "send" || w == "raw") && index >= 1 &&
                   index <= static_cast<int>(machines_.size())) {
            Machine& m = machines_[static_cast<std::size_t>(index - 1)];
            if (w == "send") {
                sendFrame(m);
            } else {
                sendBlock(m, line.substr(static_cast<std::size_t>(used)));
            }
        } else if (!line.empty()) {
            say("?? unknown command: %s (send <i>, raw <i> <text>, all)", line.c_str());
        }
    }

    void sendFrame(Machine& m) {
        ++m.sent;
        sendBlock(m, devctl::v2::makeFrame(
                         {0x00000001, m.number, true, 0, static_cast<std::uint8_t>(m.sent)}));
    }

    void sendBlock(Machine& m, const std::string& block) {
        if (m.fd < 0 || !writeAll(m.fd, block)) {
            say("MACHINE %d (%08X) is not connected, nothing sent", m.index, m.number);
            return;
        }
        say("MACHINE %d (%08X) sent %s", m.index, m.number, toHex(block).c_str());
    }

    Options o_;
    int listener_ = -1;
    std::vector<int> links_;
    std::vector<Machine> machines_;
    SteadyClock::time_point nextTry_{};
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--devctl-port") {
            o.devctlPort = value;
        } else if (arg == "--server-port") {
            o.serverPort = value;
        } else if (arg == "--machines") {
            o.machines = value;
        } else if (arg == "--first-number") {
            o.firstNumber = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 16));
        } else {
            std::fprintf(stderr, "usage: devctl-sim-ticketer [--devctl-port N] [--server-port N] "
                                 "[--machines N] [--first-number HEX]\n");
            return 2;
        }
    }
    Kiosk kiosk(o);
    if (!kiosk.listen()) {
        return 1;
    }
    kiosk.run();
}
