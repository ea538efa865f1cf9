#pragma once

#include "upkeep/auto_restart.h"

#include <QObject>
#include <QTimer>

namespace devctl {

// The check timer of the automatic restart on the window thread. Its period follows the
// restart's (an hour, then 30 s once a restart is due).
class RestartTimer : public QObject {
    Q_OBJECT

  public:
    RestartTimer(TAutoRestart& restart, QObject* parent);

    // Runs the script with /bin/sh in a process of its own that outlives this one.
    static bool runDetached(const std::string& scriptPath);

  private:
    void tick();

    TAutoRestart& restart_;
    QTimer timer_;
};

} // namespace devctl
