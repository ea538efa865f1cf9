#include "operator_input.h"

#include <unistd.h>

namespace devctl::sim {

void OperatorInput::read(const std::function<void(const std::string&)>& onLine) {
    char buf[256];
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got <= 0) {
        open_ = false;
        return;
    }
    buffer_.append(buf, static_cast<std::size_t>(got));
    for (std::size_t eol; (eol = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        onLine(line);
    }
}

} // namespace devctl::sim
