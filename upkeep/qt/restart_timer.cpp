/*
 * Drives TAutoRestart from a QTimer. Each tick runs check() and then applies intervalMs(), which
 * check() may shorten, so the timer follows the restart's period. runDetached starts a script
 * under /bin/sh from the script's folder.
 */
#include "restart_timer.h"

#include <QFileInfo>
#include <QProcess>

namespace devctl {

RestartTimer::RestartTimer(TAutoRestart& restart, QObject* parent)
    : QObject(parent), restart_(restart) {
    timer_.setInterval(restart_.intervalMs());
    connect(&timer_, &QTimer::timeout, this, &RestartTimer::tick);
    if (restart_.Active) {
        timer_.start();
    }
}

void RestartTimer::tick() {
    restart_.check();
    timer_.setInterval(restart_.intervalMs());
}

bool RestartTimer::runDetached(const std::string& scriptPath) {
    const QString path = QString::fromStdString(scriptPath);
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {path},
                                   QFileInfo(path).absolutePath());
}

} // namespace devctl
