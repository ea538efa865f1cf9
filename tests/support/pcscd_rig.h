#pragma once

// A real pcscd with one vpcd virtual reader of a chosen name, for the tests of the PC/SC
// readers. pcscd runs once per machine (its socket is fixed), so the rig takes a machine-wide
// lock first, and the tests that use it are serialised by CTest as well. It is stopped with
// SIGTERM and awaited: a killed pcscd leaves files behind that block the next start.
// vpcd listens on a TCP port the rig picks below the kernel's ephemeral range, so no outgoing
// connection of a test running beside it can hold that port.

#include "support/tempdir.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl::test {

inline constexpr const char* kPcscd = "/usr/sbin/pcscd";
inline constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
inline constexpr const char* kPcscdSocket = "/run/pcscd/pcscd.comm";

class PcscdRig {
  public:
    // Why pcscd cannot run here, or nullopt when it can.
    static std::optional<std::string> unavailable() {
        if (access(kPcscd, X_OK) != 0) {
            return std::string("pcscd is not installed (") + kPcscd +
                   "); scripts/setup.sh installs it";
        }
        if (access(kVpcdDriver, R_OK) != 0) {
            return std::string("the vpcd driver is missing (") + kVpcdDriver +
                   "); scripts/setup.sh installs vsmartcard-vpcd";
        }
        return std::nullopt;
    }

    explicit PcscdRig(const std::string& readerName) {
        lock_ = open("/tmp/devctl-pcscd.lock", O_CREAT | O_RDWR, 0666);
        flock(lock_, LOCK_EX);
        port_ = freePort();
        std::filesystem::create_directories(dir_.path() + "/conf");
        if (socketServed()) {
            busy_ = std::string("another pcscd serves ") + kPcscdSocket +
                    " (for example systemd's pcscd.socket); stop it to run these tests";
            return;
        }
        std::ofstream(dir_.path() + "/conf/vpcd") << "FRIENDLYNAME \"" << readerName << "\"\n"
                                                  << "DEVICENAME /dev/null:" << port_ << "\n"
                                                  << "LIBPATH " << kVpcdDriver << "\n"
                                                  << "CHANNELID " << port_ << "\n";
        start();
    }
    ~PcscdRig() {
        stop();
        flock(lock_, LOCK_UN);
        close(lock_);
    }
    PcscdRig(const PcscdRig&) = delete;
    PcscdRig& operator=(const PcscdRig&) = delete;

    int port() const { return port_; }
    // Why this rig could not start its pcscd: another one, not ours, holds the machine's socket.
    const std::optional<std::string>& busy() const { return busy_; }
    // pcscd's own output, for failure messages.
    std::string log() const { return readFile(dir_.file("pcscd.log")); }

    void start() {
        pid_ = fork();
        if (pid_ == 0) {
            const int out =
                open((dir_.path() + "/pcscd.log").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            const std::string conf = dir_.path() + "/conf";
            execl(kPcscd, kPcscd, "--foreground", "--config", conf.c_str(), nullptr);
            _exit(127);
        }
    }

    void stop() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Waits until the reader is listed and the card state is `present` (a bounded wait for
    // pcscd's own polling, not a measurement). The full name of the reader, or nullopt.
    std::optional<std::string> waitReader(bool present) const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (const auto name = readerState(present)) {
                return name;
            }
            usleep(25'000);
        }
        return std::nullopt;
    }

  private:
    // A port nobody listens on and no connection lingers on (bound without SO_REUSEADDR, as vpcd
    // binds it), between 20000 and 32767, starting at a place that varies with the process.
    static int freePort() {
        constexpr int kFirst = 20000;
        constexpr int kCount = 12768;
        const int start = static_cast<int>(getpid()) % kCount;
        for (int i = 0; i < kCount; ++i) {
            const int port = kFirst + (start + i) % kCount;
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            const bool free =
                bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (free) {
                return port;
            }
        }
        return kFirst;
    }

    // Under the lock no pcscd of ours runs, so whoever answers on the socket is someone else's.
    static bool socketServed() {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, kPcscdSocket, sizeof address.sun_path - 1);
        const bool served =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return served;
    }

    std::optional<std::string> readerState(bool present) const {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) !=
            SCARD_S_SUCCESS) {
            return std::nullopt;
        }
        char list[1024] = {};
        DWORD length = sizeof list;
        std::optional<std::string> found;
        if (SCardListReaders(context, nullptr, list, &length) == SCARD_S_SUCCESS &&
            list[0] != '\0') {
            SCARD_READERSTATE state{};
            state.szReader = list;
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
                ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present) {
                found = std::string(list);
            }
        }
        SCardReleaseContext(context);
        return found;
    }

    TempDir dir_;
    int port_ = 0;
    int lock_ = -1;
    pid_t pid_ = -1;
    std::optional<std::string> busy_;
};

} // namespace devctl::test
