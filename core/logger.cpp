#include "logger.h"

#include "core/codec.h"
#include "core/version.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

namespace devctl {

namespace {
constexpr int kDebugViewLimit = 4000;

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Appends `text` to the file whole or not at all. A write that stops part-way (a full disk)
// is cut off again: the next line written once there is room would otherwise continue the half
// one, and the two would read as one line. `header` goes first into a file that is new.
bool appendWhole(const std::string& path, std::string_view header, std::string_view text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    const std::uintmax_t size = existed ? fs::file_size(path, ec) : 0;
    const bool sizeKnown = !ec;
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out) {
            return false;
        }
        if (!existed) {
            out << header;
        }
        out << text;
        out.flush();
        if (out) {
            return true;
        }
    }
    if (!existed) {
        fs::remove(path, ec);
    } else if (sizeKnown) {
        fs::resize_file(path, size, ec);
    }
    return false;
}
} // namespace

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isControl(c)) {
            out += ch;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x" + toHex(std::string_view(&ch, 1));
        }
    }
    return out;
}

Logger::Logger(std::string programDir, const Clock& clock)
    : programDir_(std::move(programDir)), clock_(clock) {
    logDir_ = programDir_ + "/log";
}

void Logger::start() {
    const LocalTime t = toLocalTime(clock_.localMs());
    char yymm[8];
    char yymmdd[8];
    std::snprintf(yymm, sizeof yymm, "%02d%02d", t.year % 100, t.month);
    std::snprintf(yymmdd, sizeof yymmdd, "%02d%02d%02d", t.year % 100, t.month, t.day);
    files_[kLogRun] = std::string("Ctrl_Log_run") + yymm + ".log";
    files_[kLogError] = std::string("Ctrl_Log_err") + yymm + ".log";
    files_[kLogCloud] = std::string("Ctrl_Log_cloud") + yymm + ".log";
    files_[kLogMsgServer] = std::string("Ctrl_Log_msgsvr") + yymm + ".log";
    msgsellFile_ = std::string("Ctrl_Log_msgsell") + yymm + ".log";
    billFile_ = std::string("Ctrl_Log_bill") + yymmdd + ".log";
    std::error_code ec;
    std::filesystem::create_directories(logDir_, ec); // a failure only loses the file copies
}

const std::string& Logger::fileName(int kind) const {
    if (kind < kLogRun || kind > kLogMsgServer) {
        return files_[kLogError];
    }
    return files_[kind];
}

bool Logger::writeLog(int kind, std::string_view text, Memo memo) {
    if (memo == Memo::None) {
        return false;
    }
    std::string line = formatLogStamp(toLocalTime(clock_.localMs()));
    const std::string escaped = escapeControls(text);
    line.append(escaped);
    if (sink_ != nullptr) {
        sink_->appendLine(memo, line);
    }
    if (kind == kLogError && errorObserver_) {
        errorObserver_(line, std::string_view(line).substr(line.size() - escaped.size()));
    }
    if (kind == kLogMsgClient) {
        return true;
    }
    if (files_[kLogRun].empty()) {
        start(); // a line written before the start-up sequence named the files
    }
    const std::string& name = fileName(kind);
    const std::string header = std::string("*******======================*****\n") +
                               "Generate Log in computer: " + " Version=" + kVersionText + "\n";
    try {
        return appendWhole(logDir_ + "/" + name, header, line + "\n");
    } catch (const std::exception&) {
        return false; // the caller learns that the file copy is lost
    }
}

void Logger::memoLine(Memo memo, std::string_view text) {
    if (sink_ != nullptr) {
        sink_->appendLine(memo, escapeControls(text));
    }
}

void Logger::addDebug(std::string_view text) {
    const std::string line = escapeControls(text);
    if (sink_ != nullptr) {
        sink_->appendLine(Memo::Debug, line);
    }
    if (!debugToFile) {
        return;
    }
    // Named from the day of each line, so the file rolls over at midnight.
    const LocalTime t = toLocalTime(clock_.localMs());
    char yymmdd[8];
    std::snprintf(yymmdd, sizeof yymmdd, "%02d%02d%02d", t.year % 100, t.month, t.day);
    appendWhole(logDir_ + "/Ctrl_Log_debug" + yymmdd + ".log", "", line + "\n");
}

bool& Logger::debugSwitch(std::string_view name) {
    auto it = switches_.find(name);
    if (it == switches_.end()) {
        it = switches_.emplace(std::string(name), false).first;
    }
    return it->second;
}

std::string Logger::debugStamp() const {
    return formatDebugStamp(toLocalTime(clock_.localMs()));
}

void Logger::trimDebugView() {
    if (sink_ != nullptr && sink_->lineCount(Memo::Debug) > kDebugViewLimit) {
        sink_->clear(Memo::Debug);
    }
}

} // namespace devctl
