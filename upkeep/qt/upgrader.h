#pragma once

#include "upkeep/upgrade.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <functional>
#include <string>
#include <vector>

class QNetworkReply;

namespace devctl {

class Logger;

// The self-upgrade over HTTPS: fetches the information file, and when it offers a newer
// version downloads every file it lists. Nothing is written beside the program before every
// file passed its size, digest and signature check; then each goes to "<name>.uTMP" and moves
// into place (AutoUpgraderPro1FileDone). Downloads run on the event loop, never blocking it.
class Upgrader : public QObject {
    Q_OBJECT

  public:
    Upgrader(Logger& log, std::string programPath, QObject* parent);

    // Asked before an upgrade the operator started: true to go on.
    std::function<bool(const QString& text)> askUpgrade;
    // Tells the operator how a check the operator started ended.
    std::function<void(const QString& text)> tell;
    // Every file is in place: the program ends so that the new one runs.
    std::function<void()> AutoUpgraderPro1EndUpgrade;

    // A check; `automatic` installs a newer version without asking and tells nobody.
    void check(const UpgradeSettings& settings, bool automatic);
    bool busy() const { return busy_; }

  Q_SIGNALS:
    // The check ended (installed, nothing new, or refused).
    void finished();

  private:
    QNetworkReply* get(const std::string& url, std::int64_t limit);
    void infoArrived(QNetworkReply* reply);
    void downloadNext();
    void fileArrived(QNetworkReply* reply);
    void install();
    void refuse(const std::string& why);
    void end(const std::string& line, bool error);

    Logger& log_;
    std::string programPath_;
    QNetworkAccessManager net_;
    QSslConfiguration ssl_;
    UpgradeSettings settings_;
    bool automatic_ = true;
    bool busy_ = false;
    UpgradeInfo info_;
    std::vector<std::string> accepted_; // the bytes of info_.files, in order, once checked
};

} // namespace devctl
