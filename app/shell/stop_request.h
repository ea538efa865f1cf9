#pragma once

#include <QObject>
#include <functional>

namespace devctl {

// SIGTERM asks the program to stop (a newer copy started in the same folder sends it). The
// signal handler only writes a byte to a pipe; the program's thread watches the other end, so
// the stop runs as an ordinary event and never inside the handler.
class StopRequest {
  public:
    // Installs the handler. Made before anything else: a SIGTERM that comes before watch()
    // waits in the pipe.
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Calls `onStop` on the event loop whenever SIGTERM arrived, for the life of `context`
    // (needs the application object).
    void watch(QObject& context, std::function<void()> onStop);

  private:
    void arrived();

    int readFd_ = -1;
    std::function<void()> onStop_;
};

} // namespace devctl
