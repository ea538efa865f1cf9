#pragma once

// The devctl program itself as a child process, started from a program folder of its own: a
// copy of the binary with its libraries and a devctl.ini; what it logs is read from its files.

#include "support/tempdir.h"
#include "support/unreachable_printer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devctl::test {

// Starts the devctl binary copied into `folder` (its program folder), offscreen.
inline pid_t startCopy(const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string exe = folder + "/devctl";
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Settings that open no serial port.
inline std::string noSerialPorts() {
    std::string ini = "[Config]\nDeviceSN=T1\n";
    for (int n = 1; n <= 8; ++n) {
        ini += "[ConfigComm" + std::to_string(n) + "]\nComm" + std::to_string(n) + "Use=0\n";
    }
    return ini;
}

// A program folder: devctl with the libraries it binds at load time, and a devctl.ini of
// `settings` and a label printer on loopback that never answers (nothing leaves loopback).
inline void makeProgramFolder(const TempDir& dir, const std::string& settings = noSerialPorts()) {
    namespace fs = std::filesystem;
    const fs::path bin = DEVCTL_BIN_DIR;
    fs::copy_file(bin / "devctl", dir.file("devctl"));
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (entry.path().extension() == ".so") {
            fs::copy_file(entry.path(), dir.file(entry.path().filename().string()));
        }
    }
    static const UnreachablePrinter printer;
    writeFile(dir.file("devctl.ini"), settings + printer.iniSections());
}

// Waits for `done`, up to 30 s of real time (the sanitizer build starts slowly).
template <class F> bool waitFor(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline std::string runLog(const std::string& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder + "/log", ec)) {
        if (e.path().filename().string().rfind("Ctrl_Log_run", 0) == 0) {
            text += readFile(e.path().string());
        }
    }
    return text;
}

inline int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

inline int runLogStarts(const std::string& folder) {
    return count(runLog(folder), "Start...Version=");
}

inline bool hasLine(const std::string& folder, const std::string& line) {
    return runLog(folder).find(line) != std::string::npos;
}

// Waits for the end of a child; its wait status, or -1 when it did not end.
inline int endOf(pid_t pid) {
    int status = 0;
    return waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }) ? status : -1;
}

} // namespace devctl::test
