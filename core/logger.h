#pragma once

#include "core/clock.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace devctl {

// Log kinds: 0 run, 1 error, 2 cloud, 3 message server, 4 message client (memo only).
enum LogKind : int {
    kLogRun = 0,
    kLogError = 1,
    kLogCloud = 2,
    kLogMsgServer = 3,
    kLogMsgClient = 4
};

// Text from outside (ticket fields, names, card data, device bytes, error texts) ends up in log
// lines; a control byte in it could end the line and forge the next one, or drive the terminal the
// log is read on. The log writer therefore writes every control byte (below 0x20, and DEL) of a
// line's text as an escape: "\r", "\n", "\t", any other as "\xHH". GBK text passes whole: its
// bytes are either ASCII or 0x40 and above. A backslash stays as it is, so paths and JSON escapes
// read as before.
std::string escapeControls(std::string_view text);

// The on-screen memos a line can go to.
// MqttSends: the MQTT page's log of what went to devices (mmMqttClientLog).
enum class Memo { None, RunLog, Debug, MqttCloud, MqttServer, MqttClient, MqttSends };

// Where memo lines are shown; the window implements it, tests record it.
class MemoSink {
  public:
    virtual ~MemoSink() = default;
    virtual void appendLine(Memo memo, const std::string& line) = 0;
    virtual int lineCount(Memo memo) const = 0;
    virtual void clear(Memo memo) = 0;
};

// The debug view's switches, named after their check boxes. A module takes the switch of its
// traffic once (debugSwitch returns a reference that stays valid) and tests it per line; the
// window keeps them in step with its check boxes.
inline constexpr const char* kShowHexSwitch = "chkShowHex"; // received bytes as hex pairs
inline constexpr const char* kSendHexSwitch = "chkSendHex";

// The log writer: monthly files under <program folder>/log named from the start date, one
// open-append-close per line, and the memo of the caller's choice.
class Logger {
  public:
    Logger(std::string programDir, const Clock& clock);

    void setMemoSink(MemoSink* sink) { sink_ = sink; }
    // Sees every error-log line as it is written: the whole line and its text, both escaped.
    using ErrorObserver = std::function<void(std::string_view line, std::string_view text)>;
    void setErrorObserver(ErrorObserver observer) { errorObserver_ = std::move(observer); }

    // Builds the file names from today's date and creates the log folder.
    void start();

    // Writes "mm-dd hh:nn:ss  " + text to the memo and, except for kind 4, to the kind's file.
    // With Memo::None nothing is written at all. Returns false when the file copy failed.
    bool writeLog(int kind, std::string_view text, Memo memo = Memo::RunLog);
    // Appends text to a memo only: no time, no file.
    void memoLine(Memo memo, std::string_view text);

    // Appends one line to the debug view, without time prefix; with debugToFile also to the
    // daily file log/Ctrl_Log_debug<yymmdd>.log of the current day, where a failure loses only
    // that copy. A message that takes several lines is added line by line.
    void addDebug(std::string_view text);
    // "hh:nn:ss.zzz " of the current time, the prefix of time-stamped debug lines.
    std::string debugStamp() const;

    // Clears the debug view when it holds more than 4000 lines.
    void trimDebugView();

    const std::string& fileName(int kind) const;
    const std::string& logDir() const { return logDir_; }

    bool& debugSwitch(std::string_view name);
    // Config/DebugLogFile: the debug view's traffic can be followed without the window.
    bool debugToFile = false;

  private:
    std::map<std::string, bool, std::less<>> switches_;
    std::string programDir_;
    std::string logDir_;
    const Clock& clock_;
    MemoSink* sink_ = nullptr;
    ErrorObserver errorObserver_;
    std::string files_[5]; // run, err, cloud, msgsvr, (unused: kind 4 has no file)
    std::string msgsellFile_;
    std::string billFile_;
};

} // namespace devctl
