#pragma once

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace devctl::test {

// A program of the build (a simulator) as a child process with its standard input and output
// on pipes. It is asked to end (SIGTERM) at the end and killed when it does not.
class ChildProcess {
    // A generous limit for a loaded machine, reached only when something is wrong.
    static constexpr int kLineWaitMs = 5000;

  public:
    ChildProcess(const std::string& name, std::vector<std::string> args) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            const std::string program = std::string(DEVCTL_BIN_DIR) + "/" + name;
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                usleep(20'000);
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        for (const int fd : {toSim_, fromSim_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void say(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(toSim_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next output line that starts with `prefix`; lines before it are kept in `seen`. Waits
    // at most `waitMs` for each further piece of output (0: takes only what is there already).
    std::optional<std::string> lineStartingWith(const std::string& prefix,
                                                int waitMs = kLineWaitMs) {
        for (;;) {
            for (std::size_t eol; (eol = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                seen.push_back(line);
                if (line.rfind(prefix, 0) == 0) {
                    return line;
                }
            }
            pollfd p{fromSim_, POLLIN, 0};
            char buf[1024];
            if (poll(&p, 1, waitMs) <= 0) {
                return std::nullopt;
            }
            const ssize_t n = read(fromSim_, buf, sizeof buf);
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::vector<std::string> seen;

  private:
    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    std::string buffer_;
};

} // namespace devctl::test
