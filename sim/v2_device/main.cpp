// devctl-sim-v2: a device speaking 64-byte V2 frames on a pseudo-terminal. It prints
// "PTY <slave path>" as its first line, then "TX <hex>" for every frame it sends and "RX <hex>"
// with what it makes of every frame it receives. Commands on standard input:
//   send [n]   one request frame (its data byte n, 0 by default)
//   twice      the same request twice in one write: devctl answers it once
//   update     two different requests of this device in one write: only the newer is answered
//   noise      a request behind stray bytes and a lone sync byte
// --device HEX sets the device address (bytes 8..11), --peer HEX the addressed one (bytes 4..7).
#include "core/codec.h"
#include "devices/v2/frame.h"
#include "sim/common/operator_input.h"
#include "sim/common/pty.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using devctl::v2::FrameFields;
using devctl::v2::makeFrame;

std::uint32_t addressAt(std::string_view frame, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        v = (v << 8) | static_cast<std::uint8_t>(frame[at + k]);
    }
    return v;
}

class Device {
  public:
    Device(devctl::sim::PtyMaster& pty, std::uint32_t device, std::uint32_t peer)
        : pty_(pty), device_(device), peer_(peer) {}

    void command(const std::string& line) {
        const std::string word = line.substr(0, line.find(' '));
        const int n = line.size() > word.size() ? std::atoi(line.c_str() + word.size() + 1) : 0;
        const std::string request = frame(n);
        if (word == "send") {
            send(request);
        } else if (word == "twice") {
            send(request + request);
        } else if (word == "update") {
            send(request + frame(n + 1));
        } else if (word == "noise") {
            send("\x13\x37\xEC\x42" + request);
        } else if (!line.empty()) {
            std::printf("?? unknown command: %s (send [n], twice, update, noise)\n", line.c_str());
        }
        std::fflush(stdout);
    }

    void readLine() {
        for (const char c : pty_.readAvailable()) {
            if (const auto f = assembler_.feed(static_cast<std::uint8_t>(c))) {
                report(*f);
            }
        }
    }

  private:
    std::string frame(int data) const {
        return makeFrame(FrameFields{peer_, device_, true, 0, static_cast<std::uint8_t>(data)});
    }

    void send(const std::string& bytes) {
        if (!pty_.writeAll(bytes)) {
            std::printf("ERR write failed\n");
            return;
        }
        std::printf("TX %s\n", devctl::toHex(bytes).c_str());
    }

    // A reply comes back with the two addresses swapped and the request flag cleared; its CRC
    // bytes are those of the request.
    void report(const std::string& f) const {
        const bool toMe = addressAt(f, devctl::v2::kFirstAddress) == device_;
        const bool request = (static_cast<std::uint8_t>(f[devctl::v2::kFlags]) & 1U) != 0;
        std::printf("RX %s  %s, data %u, %s%s\n", devctl::toHex(f).c_str(),
                    request ? "a request" : "a reply",
                    static_cast<std::uint8_t>(f[devctl::v2::kResult + 1]),
                    f[devctl::v2::kResult] == 0 ? "ok" : "no",
                    toMe ? ", addressed to this device" : ", for another device");
        std::fflush(stdout);
    }

    devctl::sim::PtyMaster& pty_;
    std::uint32_t device_;
    std::uint32_t peer_;
    devctl::v2::FrameAssembler assembler_;
};

} // namespace

int main(int argc, char** argv) {
    std::string linkFile;
    std::uint32_t device = 0x00A1B2C3;
    std::uint32_t peer = 0x00000001;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--link-file") {
            linkFile = argv[i + 1];
        } else if (arg == "--device") {
            device = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 16));
        } else if (arg == "--peer") {
            peer = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 16));
        } else {
            std::fprintf(stderr, "usage: devctl-sim-v2 [--link-file PATH] [--device HEX] "
                                 "[--peer HEX]\n");
            return 2;
        }
    }
    devctl::sim::PtyMaster pty;
    if (!pty.open()) {
        std::fprintf(stderr, "sim-v2: %s\n", pty.error().c_str());
        return 1;
    }
    if (!linkFile.empty() && !devctl::sim::writeFileAtomically(linkFile, pty.slavePath())) {
        std::fprintf(stderr, "sim-v2: cannot write %s\n", linkFile.c_str());
        return 1;
    }
    std::printf("PTY %s\n", pty.slavePath().c_str());
    std::fflush(stdout);
    Device dev(pty, device, peer);
    devctl::sim::OperatorInput input;
    for (;;) {
        pollfd fds[2] = {{pty.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, input.open() ? 2 : 1, -1) < 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            dev.readLine();
        } else if ((fds[0].revents & POLLHUP) != 0) {
            usleep(50'000); // nobody has the line open: wait for the program
        }
        if (input.open() && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            input.read([&dev](const std::string& line) { dev.command(line); });
        }
    }
}
