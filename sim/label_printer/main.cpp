// The simulated label and wristband printer: a raw TCP printer on loopback that reads EPL2 (the
// LK-B425 label printer, with its error report ^ee), ZPL (the BTP-L525 wristband printer) or PPLA
// (the OS-214 label printer), told apart by the first bytes of each connection, and draws every
// printed label to a PNG file.
//   devctl-sim-label-printer [--port 9100] [--out <folder>]      (--port 0: any free port)
// Commands on standard input: "paperout" makes the printer report paper out, "paperok" ends it.

#include "libs/bpladll/zpl.h"
#include "libs/lkbsdk_epl/epl2.h"
#include "libs/winppla/ppla.h"
#include "sim/label_printer/render.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

enum class Language { Unknown, Epl2, Zpl, Ppla };

// A ZPL job starts with a label or a tilde command (the EPL2 status request also starts with a
// caret, so two bytes decide); a PPLA job with a system command or the driver's "nop" line.
Language languageOf(std::string_view start) {
    const std::size_t first = start.find_first_not_of(" \r\n");
    if (first == std::string_view::npos || start.size() - first < 3) {
        return Language::Unknown;
    }
    const std::string_view three = start.substr(first, 3);
    if (three[0] == devctl::ppla::kStx || three == "nop") {
        return Language::Ppla;
    }
    return three[0] == '~' || three.substr(0, 2) == "^X" ? Language::Zpl : Language::Epl2;
}

// The highest label number already in the folder, so a new start adds to the pictures of the
// last one instead of drawing over them.
int lastLabel(const std::string& folder) {
    int last = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("label-", 0) == 0 && name.size() > 10 &&
            name.compare(name.size() - 4, 4, ".png") == 0) {
            last = std::max(last, std::atoi(name.c_str() + 6));
        }
    }
    return last;
}

struct Printer {
    std::string out;
    int printed = lastLabel(out);

    void draw(int width, int length, const std::vector<devctl::raster::Graphic>& graphics,
              bool turned, int copies, int unknown) {
        const std::string path = out + "/label-" + std::to_string(++printed) + ".png";
        const bool ok = devctl::sim::renderLabel(width, length, graphics, turned, path);
        std::printf(
            "label printer: label %d %s %s (%zu graphics, %d copies, %d unknown commands)\n",
            printed, ok ? "printed to" : "could not be written to", path.c_str(), graphics.size(),
            copies, unknown);
    }
};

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
    Printer printer{out};
    devctl::epl2::Parser parser;
    devctl::zpl::Parser zpl;
    devctl::ppla::Parser ppla;
    Language language = Language::Unknown;
    std::string start; // the first bytes of a connection, until they tell the language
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
            zpl = devctl::zpl::Parser();
            ppla = devctl::ppla::Parser();
            language = Language::Unknown;
            start.clear();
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
            std::string_view bytes(buf, static_cast<std::size_t>(n));
            if (language == Language::Unknown) {
                start.append(bytes);
                language = languageOf(start);
                if (language == Language::Unknown) {
                    continue;
                }
                bytes = start;
            }
            if (language == Language::Ppla) {
                for (const auto& e : ppla.feed(bytes)) {
                    if (e.kind == devctl::ppla::Parser::Event::Printed) {
                        printer.draw(0, 0, e.label.graphics, false, e.label.copies,
                                     ppla.unknownLines());
                    }
                }
                std::fflush(stdout);
                continue;
            }
            if (language == Language::Zpl) {
                for (const auto& l : zpl.feed(bytes)) {
                    printer.draw(l.width, l.length, l.graphics, false, l.copies,
                                 zpl.unknownCommands());
                }
                std::fflush(stdout);
                continue;
            }
            for (const auto& e : parser.feed(bytes)) {
                if (e.kind == devctl::epl2::Parser::Event::StatusAsked) {
                    const std::string answer =
                        std::string(paperOut ? devctl::epl2::kPaperOut : devctl::epl2::kNoError) +
                        "\r\n";
                    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                    continue;
                }
                printer.draw(e.label.width, e.label.length, e.label.graphics, e.label.bottomFirst,
                             e.label.copies, parser.unknownCommands());
            }
            std::fflush(stdout);
        }
    }
}
