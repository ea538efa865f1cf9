#include "lkbsdk_epl.h"

#include "libs/lkbsdk_epl/epl2.h"
#include "libs/lkbsdk_epl/text_render.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A raw TCP printer gets this long to accept the connection and to answer ^ee. The status loop
// asks every few seconds on the window's thread, so an unreachable printer must not hold it long;
// a printer on the local network accepts within milliseconds.
constexpr int kConnectMs = 300;
constexpr int kAnswerMs = 500;

struct Output {
    std::string target;
    int fd = -1;
    bool socket = false;
    std::string label; // the commands of the label being built
    int copies = 1;
};

Output& out() {
    static Output o;
    return o;
}

bool isTcp(const std::string& target) {
    return !target.empty() && target[0] != '/' && target[0] != '.' &&
           target.find(':') != std::string::npos;
}

int connectTcp(const std::string& target) {
    const std::size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    const std::string port = target.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (errno != EINPROGRESS || poll(&p, 1, kConnectMs) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

bool writeAll(const std::string& bytes) {
    Output& o = out();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = o.socket
                              ? send(o.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : write(o.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The two digits of the ^ee answer, or empty when the printer says nothing in time.
std::string errorReport() {
    Output& o = out();
    std::string answer;
    pollfd p{o.fd, POLLIN, 0};
    while (answer.find('\n') == std::string::npos && poll(&p, 1, kAnswerMs) == 1) {
        char buf[64];
        const ssize_t n = recv(o.fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer.size() >= 2 && answer.find('\n') != std::string::npos ? answer.substr(0, 2)
                                                                        : std::string();
}

} // namespace

extern "C" {

int LK_SetOutput(const char* target) {
    out().target = target == nullptr ? "" : target;
    return 0;
}

int LK_Open_USB(void) {
    Output& o = out();
    if (o.fd >= 0) {
        LK_Close_USB();
    }
    o.socket = isTcp(o.target);
    o.fd = o.socket ? connectTcp(o.target)
                    : open(o.target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    o.label.clear();
    return o.fd >= 0 ? 0 : -1;
}

int LK_Close_USB(void) {
    Output& o = out();
    if (o.fd < 0) {
        return -1;
    }
    close(o.fd);
    o.fd = -1;
    return 0;
}

int LK_SetupPrinter(int width, int length, int mediaKind, int density, int speed, int orientation,
                    int /*option*/, int copies) {
    Output& o = out();
    if (o.fd < 0) {
        return -1;
    }
    o.copies = copies;
    // Media kind 1 senses black marks (24 dots long), any other the gaps between labels.
    o.label = "\nN\nq" + std::to_string(width) + "\nQ" + std::to_string(length) +
              (mediaKind == 1 ? ",B24" : ",24") + "\nD" + std::to_string(density) + "\nS" +
              std::to_string(speed) + "\n" + (orientation == 1 ? "ZB" : "ZT") + "\n";
    return 0;
}

int LK_ReadStatus(unsigned* status) {
    Output& o = out();
    if (o.fd < 0 || status == nullptr) {
        return -1;
    }
    *status = 0;
    if (!o.socket) {
        return 0;
    }
    if (!writeAll("^ee\n")) {
        return -1;
    }
    const std::string code = errorReport();
    if (code == devctl::epl2::kPaperOut) {
        *status = 0x02;
    } else if (!code.empty() && code != devctl::epl2::kNoError) {
        *status = 0x02 | static_cast<unsigned>(std::strtoul(code.c_str(), nullptr, 10)) << 8;
    }
    return 0;
}

int LK_PrintWindowsFont(int x, int y, int rotation, int height, int bold, int underline,
                        const char* face, const char* text) {
    Output& o = out();
    if (o.fd < 0 || face == nullptr || text == nullptr || (rotation != 0 && rotation != 90)) {
        return -1;
    }
    if (*text == '\0') {
        return 0;
    }
    const auto line = devctl::epl2::renderText(text, face, height, bold != 0, underline != 0);
    if (!line) {
        return -2;
    }
    if (rotation == 0) {
        o.label += devctl::epl2::graphicCommand(x, y, *line);
        return 0;
    }
    const devctl::epl2::Bitmap turned = devctl::epl2::rotate90(*line);
    o.label += devctl::epl2::graphicCommand(x, y - turned.height, turned);
    return 0;
}

int LK_DrawBMP(int x, int y, const char* path) {
    Output& o = out();
    if (o.fd < 0 || path == nullptr) {
        return -1;
    }
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto picture = devctl::epl2::readBmp(bytes);
    if (!picture) {
        return -2;
    }
    o.label += devctl::epl2::graphicCommand(x, y, *picture);
    return 0;
}

int LK_StartPrint(void) {
    Output& o = out();
    if (o.fd < 0) {
        return -1;
    }
    o.label += 'P';
    o.label += std::to_string(o.copies);
    o.label += '\n';
    const bool ok = writeAll(o.label);
    o.label.clear();
    return ok ? 0 : -3;
}

} // extern "C"
