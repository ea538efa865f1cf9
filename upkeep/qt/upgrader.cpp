/*
 * Fetches the information file, then downloads the listed files one at a time. Each reply's
 * finished signal continues the chain: infoArrived, downloadNext, fileArrived, install. accepted_
 * holds the bytes already checked, and its size is also the index of the file being downloaded.
 * Every path ends in end(), which clears busy_, logs the line, tells the operator after a check
 * they started, and emits finished.
 */
#include "upgrader.h"

#include "core/atomic_file.h"
#include "core/logger.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

namespace devctl {

namespace {

// The information file is small; a larger answer is not one.
constexpr std::int64_t kInfoLimit = 1 << 20;

} // namespace

Upgrader::Upgrader(Logger& log, std::string programPath, QObject* parent)
    : QObject(parent), log_(log), programPath_(std::move(programPath)) {}

void Upgrader::check(const UpgradeSettings& settings, bool automatic) {
    // A check requested while one runs is dropped, not queued.
    if (busy_) {
        return;
    }
    settings_ = settings;
    automatic_ = automatic;
    // A missing InfoURL is logged as a run line, not an error.
    if (settings_.infoUrl.empty()) {
        end("Upgrade: no Upgrade/InfoURL set, no check", false);
        return;
    }
    if (settings_.infoUrl.rfind("https://", 0) != 0) {
        end("Upgrade InfoURL is no https address: no check", true);
        return;
    }
    // The server must be trusted by the default store or by the certificates read from
    // CACertificates.
    ssl_ = QSslConfiguration::defaultConfiguration();
    if (!settings_.caCertificates.empty()) {
        const auto certs =
            QSslCertificate::fromPath(QString::fromStdString(settings_.caCertificates), QSsl::Pem);
        if (certs.isEmpty()) {
            end("Upgrade CACertificates " + settings_.caCertificates + " holds no certificate",
                true);
            return;
        }
        ssl_.addCaCertificates(certs);
    }
    busy_ = true;
    QNetworkReply* reply = get(settings_.infoUrl, kInfoLimit);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { infoArrived(reply); });
}

// A reply that grows past `limit` bytes is cut off: a server cannot fill the disk or memory.
QNetworkReply* Upgrader::get(const std::string& url, std::int64_t limit) {
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setSslConfiguration(ssl_);
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = net_.get(request);
    // The limit is 1 MiB for the information file and the listed size for a file. A file listed at
    // 11 bytes and served with 12 is aborted once 12 bytes have arrived.
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, limit](qint64 received, qint64) {
                if (received > limit) {
                    reply->setProperty("tooLong", true);
                    reply->abort();
                }
            });
    return reply;
}

void Upgrader::infoArrived(QNetworkReply* reply) {
    // Deleted after this handler returns, so the reply can still be read here.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        end("Upgrade no information file: " + reply->errorString().toStdString(), true);
        return;
    }
    std::string why;
    auto info = parseUpgradeInfo(reply->readAll().toStdString(), why);
    if (!info) {
        refuse(why);
        return;
    }
    if (info->version <= kUpgradeVersion) {
        end("Upgrade: no newer version (" + std::to_string(info->version) + ")", false);
        return;
    }
    // askUpgrade is asked only for a check the operator started, and only when it is set; without
    // it the upgrade goes on.
    if (!automatic_ && askUpgrade &&
        !askUpgrade(QStringLiteral("Install version %1?").arg(info->version))) {
        end("Upgrade to " + std::to_string(info->version) + " declined", false);
        return;
    }
    info_ = std::move(*info);
    // Starts with nothing accepted, so the first download is file 0.
    accepted_.clear();
    downloadNext();
}

void Upgrader::downloadNext() {
    if (accepted_.size() == info_.files.size()) {
        install();
        return;
    }
    const UpgradeFile& f = info_.files[accepted_.size()];
    // Each file may grow only to its listed size.
    QNetworkReply* reply = get(f.url, f.size);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { fileArrived(reply); });
}

void Upgrader::fileArrived(QNetworkReply* reply) {
    reply->deleteLater();
    // Only one download runs at a time, so the count of accepted files names the file this reply
    // carries.
    const UpgradeFile& f = info_.files[accepted_.size()];
    // Tested before error(), because abort() also leaves an error on the reply.
    if (reply->property("tooLong").toBool()) {
        refuse(f.name + " is longer than " + std::to_string(f.size) + " bytes");
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        end("Upgrade lost file " + f.name + ": " + reply->errorString().toStdString(), true);
        return;
    }
    std::string bytes = reply->readAll().toStdString();
    if (std::string why = checkUpgradeFile(f, bytes, settings_.publicKey); !why.empty()) {
        refuse(why);
        return;
    }
    // Kept in memory: nothing is written until every file has passed.
    accepted_.push_back(std::move(bytes));
    downloadNext();
}

// Every file passed its checks: each lands as "<name>.uTMP" and moves into place.
void Upgrader::install() {
    const std::string folder =
        QFileInfo(QString::fromStdString(programPath_)).absolutePath().toStdString();
    const std::string programName =
        QFileInfo(QString::fromStdString(programPath_)).fileName().toStdString();
    for (std::size_t i = 0; i < info_.files.size(); ++i) {
        const std::string name = installedName(info_.files[i], programName);
        const std::string download = folder + "/" + name + kDownloadSuffix;
        std::string error;
        // Each file is written whole to "<name>.uTMP" and then moved into place. A failure stops
        // the remaining files, while earlier ones stay installed.
        if (!writeFileAtomically(download, accepted_[i], error) ||
            !AutoUpgraderPro1FileDone(download, programPath_, error)) {
            end("Upgrade " + name + " not installed: " + error, true);
            return;
        }
        log_.writeLog(kLogRun, "Upgrade installed " + name);
    }
    end("Upgrade to version " + std::to_string(info_.version) + " installed", false);
    // Called after end(), so `finished` is emitted before the program is told to end.
    if (AutoUpgraderPro1EndUpgrade) {
        AutoUpgraderPro1EndUpgrade();
    }
}

void Upgrader::refuse(const std::string& why) {
    end("Upgrade refused: " + why, true);
}

void Upgrader::end(const std::string& line, bool error) {
    // Cleared before `finished`, so a handler may start another check.
    busy_ = false;
    log_.writeLog(error ? kLogError : kLogRun, line);
    if (!automatic_ && tell) {
        tell(QString::fromStdString(line));
    }
    Q_EMIT finished();
}

} // namespace devctl
