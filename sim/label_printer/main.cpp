// The simulated LK-B425 label printer: a raw TCP printer on loopback that reads EPL2, answers
// the error report (^ee) and draws every printed label to a PNG file.
//   devctl-sim-label-printer [--port 9100] [--out <folder>]      (--port 0: any free port)
// Commands on standard input: "paperout" makes the printer report paper out, "paperok" ends it.

#include "libs/lkbsdk_epl/epl2.h"
#include "sim/label_printer/render.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int listenOn(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        std::perror("label printer: listen");
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    int port = 9100;
    std::string out = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            port = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        }
    }
    const int server = listenOn(port);
    if (server < 0) {
        return 1;
    }
    // Port 0 takes any free port; the line tells which.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(server, reinterpret_cast<sockaddr*>(&bound), &len);
    std::printf("label printer: listening on 127.0.0.1:%d, labels to %s\n", ntohs(bound.sin_port),
                out.c_str());
    std::fflush(stdout);
    bool paperOut = false;
    int client = -1;
    int printed = 0;
    devctl::epl2::Parser parser;
    std::string input;
    while (true) {
        pollfd fds[3] = {{server, POLLIN, 0}, {0, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(fds, client >= 0 ? 3 : 2, -1) < 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            if (client >= 0) {
                close(client);
            }
            client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            parser = devctl::epl2::Parser();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char buf[128];
            const ssize_t n = read(0, buf, sizeof buf);
            input.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            for (std::size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                paperOut = line == "paperout" ? true : line == "paperok" ? false : paperOut;
                std::printf("label printer: paper %s\n", paperOut ? "out" : "ok");
                std::fflush(stdout);
            }
        }
        if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[4096];
            const ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            for (const auto& e : parser.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
                if (e.kind == devctl::epl2::Parser::Event::StatusAsked) {
                    const std::string answer =
                        std::string(paperOut ? devctl::epl2::kPaperOut : devctl::epl2::kNoError) +
                        "\r\n";
                    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                    continue;
                }
                const std::string path = out + "/label-" + std::to_string(++printed) + ".png";
                const bool ok = devctl::sim::renderLabel(
                    e.label.width, e.label.length, e.label.graphics, e.label.bottomFirst, path);
                std::printf("label printer: label %d %s %s (%zu graphics, %d unknown commands)\n",
                            printed, ok ? "printed to" : "could not be written to", path.c_str(),
                            e.label.graphics.size(), parser.unknownCommands());
            }
            std::fflush(stdout);
        }
    }
}
