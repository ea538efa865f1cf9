#include "status_query.h"

#include "devices/printer/layouts.h"

#include <chrono>

namespace devctl::printer {

bool BackgroundStatusQuery::start(LabelPrinterLib& lib) {
    if (running_.valid()) {
        return false;
    }
    running_ = std::async(std::launch::async, [&lib] { return readLabelStatus(lib); });
    return true;
}

std::optional<BackgroundStatusQuery::Word> BackgroundStatusQuery::done() {
    if (!running_.valid() ||
        running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return std::nullopt;
    }
    return running_.get();
}

std::optional<BackgroundStatusQuery::Word> BackgroundStatusQuery::finish() {
    if (!running_.valid()) {
        return std::nullopt;
    }
    return running_.get();
}

} // namespace devctl::printer
