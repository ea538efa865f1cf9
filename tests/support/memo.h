#pragma once

#include "core/logger.h"

#include <map>
#include <string>
#include <vector>

namespace devctl::test {

// Keeps memo lines in memory, as the window's memos would show them.
class RecordingMemo : public MemoSink {
  public:
    void appendLine(Memo memo, const std::string& line) override { lines[memo].push_back(line); }
    int lineCount(Memo memo) const override {
        const auto it = lines.find(memo);
        return it == lines.end() ? 0 : static_cast<int>(it->second.size());
    }
    void clear(Memo memo) override { lines[memo].clear(); }

    std::map<Memo, std::vector<std::string>> lines;
};

} // namespace devctl::test
