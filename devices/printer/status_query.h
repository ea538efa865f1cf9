#pragma once

// The label printer status query of the status loop, on a thread of its own. An unreachable
// printer costs the query its connect limit and one that does not answer its answer limit;
// on the window thread that would stall every command and the operator window that long.

#include "devices/printer/label_printer.h"

#include <cstdint>
#include <future>
#include <optional>

namespace devctl::printer {

class BackgroundStatusQuery {
  public:
    // The status word read, or nothing when the printer did not open.
    using Word = std::optional<std::uint32_t>;

    BackgroundStatusQuery() = default;
    BackgroundStatusQuery(const BackgroundStatusQuery&) = delete;
    BackgroundStatusQuery& operator=(const BackgroundStatusQuery&) = delete;
    // Waits for a query under way; its result is of no use any more.
    ~BackgroundStatusQuery() {
        if (running_.valid()) {
            running_.wait();
        }
    }

    // Starts a query on its own thread; false when one is still under way (then nothing
    // starts). The library is the window thread's as soon as finish() returned or done() gave
    // a result.
    bool start(LabelPrinterLib& lib);
    // The result of a query that has ended, once; nothing while it runs or when none ran.
    std::optional<Word> done();
    // Waits for a query under way to end (within the library's time limits) and gives its
    // result; nothing when none ran. The window thread calls it before it uses the library
    // itself: a printer's device file opens only once at a time.
    std::optional<Word> finish();

  private:
    std::future<Word> running_;
};

} // namespace devctl::printer
