#pragma once

// The status endpoint's logic without the HTTP server: its settings, what it answers to whom,
// and the two views of the kiosk's state, JSON for people and tools, the Prometheus text format
// for a venue's monitoring.

#include "core/inifile.h"
#include "journal/file_journal.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::status {

// [Status] in devctl.ini, read at start.
struct StatusSettings {
    bool enable = false;
    std::string address = "127.0.0.1";
    int port = 8765;
    std::string token; // never logged
};
StatusSettings loadStatusSettings(const IniFile& ini);

// Only 127.0.0.1 and ::1 count as loopback: an endpoint bound to any other address (another
// address of 127.0.0.0/8, 0.0.0.0, a LAN address) asks every request for the token.
bool isLoopback(std::string_view address);
// Why the endpoint must not start with these settings (a line for the error log, without the
// token); empty when it may.
std::string refusal(const StatusSettings& s);

// The error-log lines by kind (the operation, the line's first word) and the last few lines.
class ErrorTally {
  public:
    static constexpr std::size_t kLastLines = 20;
    // Kinds beyond this many count as "other": a flood of odd lines cannot grow the table.
    static constexpr std::size_t kMaxKinds = 64;

    void add(std::string_view line, std::string_view text);
    const std::map<std::string, std::int64_t>& byKind() const { return byKind_; }
    const std::deque<std::string>& lastLines() const { return last_; }

  private:
    std::map<std::string, std::int64_t> byKind_;
    std::deque<std::string> last_;
};

// A device or link: its name, its label (GBK, as the operator window shows it) and whether it
// is connected.
struct Part {
    std::string name;
    std::string label;
    bool connected = false;
};

// The kiosk's state at one moment, made on the window thread and served from another.
struct Snapshot {
    std::vector<Part> devices;
    std::vector<Part> links;
    std::map<std::string, int> statuses; // the device statuses the front-end messages carry
    journal::Tallies tallies;
    std::map<std::string, std::int64_t> errorsByKind;
    std::vector<std::string> lastErrors;
    std::vector<journal::Record> unfinished; // found at start
};

std::string statusJson(const Snapshot& s);
std::string metricsText(const Snapshot& s);

struct Request {
    std::string_view method;
    std::string_view path;
    std::string_view authorization; // the Authorization header's value
};
struct Answer {
    int status = 200;
    std::string contentType;
    std::string body;
    bool challenge = false; // 401: WWW-Authenticate: Bearer
};
// GET /status and GET /metrics; beyond loopback only with "Authorization: Bearer <token>".
Answer answer(const Snapshot& s, const Request& r, const StatusSettings& settings);

// Compares in a time that does not depend on where the two differ or on their lengths.
bool tokenMatches(std::string_view given, std::string_view expected);

} // namespace devctl::status
