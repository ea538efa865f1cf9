#pragma once

// A real HTTPS server on loopback for tests: Python's file server behind TLS, serving the files
// of a folder with a self-signed certificate for 127.0.0.1 made for the test.

#include "support/tempdir.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl::test {

class HttpsServer {
  public:
    HttpsServer() {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt "
                                "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                keys_.file("key.pem") + "' -out '" + certificate() +
                                "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "openssl req failed";
            return;
        }
        const std::string output = keys_.file("server.out");
        pid_ = fork();
        if (pid_ == 0) {
            // Its report of every connection goes to a file, where it never blocks the server.
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            const std::string script =
                std::string(DEVCTL_SOURCE_DIR) + "/tests/upkeep/https_server.py";
            const std::string cert = certificate();
            const std::string key = keys_.file("key.pem");
            execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
                   www_.path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        readPort(output);
    }
    ~HttpsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // The PEM file of the server's certificate: the CA a client must trust.
    std::string certificate() const { return keys_.file("cert.pem"); }
    // The folder it serves.
    const TempDir& www() const { return www_; }
    std::string url(const std::string& name) const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    int port() const { return port_; }

  private:
    // The server says "PORT <n>" once it listens.
    void readPort(const std::string& output) {
        std::string seen;
        for (int i = 0; i < 500; ++i) {
            seen = readFile(output);
            const auto at = seen.find("PORT ");
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
                port_ = std::atoi(seen.c_str() + at + 5);
                return;
            }
            usleep(20'000);
        }
        ADD_FAILURE() << "the HTTPS server did not start: " << seen;
    }

    TempDir keys_;
    TempDir www_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace devctl::test
