#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devctl::sim {

// The device end of a pseudo-terminal pair. The program under test opens the slave path as if
// it were a serial port; the simulator reads and writes the master.
class PtyMaster {
  public:
    PtyMaster() = default;
    ~PtyMaster();
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    // posix_openpt, grantpt, unlockpt, raw mode on the line; false with error() on failure.
    bool open();
    void close();
    int fd() const { return fd_; }
    const std::string& slavePath() const { return slavePath_; }
    const std::string& error() const { return error_; }

    // False after the slave end was opened and closed again (the master reports a hang-up).
    // Before its first opening the line accepts bytes and keeps them for the first reader.
    bool slaveAttached() const;
    // Writes all bytes (waiting while the line is full); false on failure.
    bool writeAll(std::string_view bytes);
    // Reads what is waiting without blocking; empty when nothing is.
    std::string readAvailable();

  private:
    int fd_ = -1;
    std::string slavePath_;
    std::string error_;
};

// Writes `text` and a line break to a temporary file beside `path` and renames it over `path`,
// so a reader never sees half a file.
bool writeFileAtomically(const std::string& path, std::string_view text);

// Hexadecimal bytes with optional blanks between them ("F2 01 00", "f20100"); nothing for text
// that is not made of whole hexadecimal pairs.
std::optional<std::string> parseHexBytes(std::string_view text);

} // namespace devctl::sim
