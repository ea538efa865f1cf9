#pragma once

// A RabbitMQ node with its STOMP plugin, started by the test as a child process in a temporary
// folder, on loopback ports the system picks: its own node name, database, logs, enabled
// plugins and configuration. Every test runs in a process of its own, so every test gets a
// fresh node with empty queues. The Erlang port mapper the node starts (epmd) listens on
// loopback only. Tests skip, saying so, where the rabbitmq-server package is not installed.

#include "support/tempdir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devctl::test {

class RabbitRig {
    static constexpr const char* kServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";
    // A node needs a few seconds to start; a loaded machine may need many more.
    static constexpr int kStartLimitMs = 90000;

  public:
    static bool installed() { return std::filesystem::exists(kServer); }
    static const char* missing() {
        return "rabbitmq-server is not installed (scripts/setup.sh installs it)";
    }

    RabbitRig() {
        nodePort = freePort();
        distPort = freePort();
        stompPort = freePort();
        std::ofstream(dir.file("enabled_plugins")) << "[rabbitmq_stomp].\n";
        std::ofstream(dir.file("rabbitmq.conf"))
            << "listeners.tcp.default = 127.0.0.1:" << nodePort << "\n"
            << "stomp.listeners.tcp.1 = 127.0.0.1:" << stompPort << "\n"
            << "loopback_users = none\n";
    }
    ~RabbitRig() { stop(); }
    RabbitRig(const RabbitRig&) = delete;
    RabbitRig& operator=(const RabbitRig&) = delete;

    // Starts the node (again, on the same database) and waits until its STOMP port answers.
    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // A test process that dies (a time-out) takes its node with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string d = dir.path();
            const std::string name = "devctl" + std::to_string(getppid()) + "x" +
                                     std::to_string(nodePort) + "@localhost";
            const std::pair<const char*, std::string> env[] = {
                {"HOME", d},
                {"RABBITMQ_NODENAME", name},
                {"RABBITMQ_NODE_IP_ADDRESS", "127.0.0.1"},
                {"RABBITMQ_NODE_PORT", std::to_string(nodePort)},
                {"RABBITMQ_DIST_PORT", std::to_string(distPort)},
                {"RABBITMQ_MNESIA_BASE", d + "/mnesia"},
                {"RABBITMQ_LOG_BASE", d + "/log"},
                {"RABBITMQ_ENABLED_PLUGINS_FILE", d + "/enabled_plugins"},
                {"RABBITMQ_CONFIG_FILE", d + "/rabbitmq.conf"},
                {"RABBITMQ_PLUGINS_EXPAND_DIR", d + "/plugins-expand"},
                {"ERL_EPMD_ADDRESS", "127.0.0.1"},
            };
            for (const auto& [key, value] : env) {
                setenv(key, value.c_str(), 1);
            }
            const std::string out = d + "/node.out";
            if (freopen(out.c_str(), "a", stdout) == nullptr ||
                freopen(out.c_str(), "a", stderr) == nullptr) {
                _exit(126);
            }
            execl(kServer, kServer, nullptr);
            _exit(127);
        }
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
        while (std::chrono::steady_clock::now() < until) {
            if (answers(stompPort)) {
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // Asks the node to end (its whole process group) and waits for it.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        kill(-pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // The port is free again once nothing answers there.
        for (int i = 0; i < 100 && answers(stompPort); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    TempDir dir;
    int nodePort = 0;
    int distPort = 0;
    int stompPort = 0;

  private:
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }
    static bool answers(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    pid_t pid_ = -1;
};

} // namespace devctl::test
