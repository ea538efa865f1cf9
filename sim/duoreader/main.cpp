// devctl-sim-duoreader: the dual-interface reader, simulated behind the reader library's
// transport: it listens on a Unix seqpacket socket where every packet is one 32-byte report
// part. Reads commands from standard input: "insert [14 hex digits]" puts a contact member card
// with that card record (bytes 248-254) into the reader, "remove" takes it out.
#include "sim/duoreader/model.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int listenOn(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0) {
        std::perror("devctl-sim-duoreader: socket");
        return -1;
    }
    return fd;
}

std::array<std::uint8_t, 256> cardMemory(const std::string& record) {
    std::array<std::uint8_t, 256> memory{};
    for (std::size_t i = 0; i < 7 && i * 2 + 1 < record.size(); ++i) {
        memory[248 + i] =
            static_cast<std::uint8_t>(std::stoul(record.substr(i * 2, 2), nullptr, 16));
    }
    return memory;
}

// The reader and the card in it; a new connection (devctl opening the reader) starts the reader
// afresh with the card left in.
struct Reader {
    devctl::sim::DuoReaderModel model;
    std::optional<std::array<std::uint8_t, 256>> card;

    void restart() {
        model = devctl::sim::DuoReaderModel();
        if (card) {
            model.insertCard(*card);
        }
    }

    void command(const std::string& line) {
        if (line.rfind("insert", 0) == 0) {
            const std::string record = line.size() > 7 ? line.substr(7) : "00000543210000";
            card = cardMemory(record);
            model.insertCard(*card);
            std::printf("card %s inserted\n", record.c_str());
        } else if (line == "remove") {
            card.reset();
            model.removeCard();
            std::printf("card removed\n");
        }
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--socket") {
        std::fprintf(stderr, "usage: devctl-sim-duoreader --socket PATH\n");
        return 2;
    }
    const int server = listenOn(argv[2]);
    if (server < 0) {
        return 1;
    }
    Reader reader;
    int client = -1;
    std::string input;
    for (;;) {
        pollfd p[3] = {{STDIN_FILENO, POLLIN, 0}, {server, POLLIN, 0}, {client, POLLIN, 0}};
        poll(p, client >= 0 ? 3 : 2, -1);
        if ((p[0].revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            input.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            for (std::size_t eol; (eol = input.find('\n')) != std::string::npos;) {
                reader.command(input.substr(0, eol));
                input.erase(0, eol + 1);
            }
        }
        if ((p[1].revents & POLLIN) != 0) {
            if (client >= 0) {
                close(client);
            }
            client = accept(server, nullptr, nullptr);
            reader.restart();
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP)) != 0) {
            devctl::duo::Part part{};
            if (recv(client, part.data(), part.size(), 0) <= 0) {
                close(client);
                client = -1;
                continue;
            }
            reader.model.write(part);
            while (reader.model.read(part, 0) == devctl::duo::Transport::Read::Ok) {
                send(client, part.data(), part.size(), MSG_NOSIGNAL);
            }
        }
    }
}
