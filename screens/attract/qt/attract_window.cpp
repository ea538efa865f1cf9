#include "attract_window.h"

#include "core/logger.h"
#include "screens/attract/qt/picture_show.h"
#include "screens/attract/qt/video_surface.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QWindow>

namespace devctl {

namespace {

constexpr int kLoadTicks = 10; // tmrOutCoin ticks of 100 ms before the media load

QFrame* makePanel(const QString& name, QWidget* parent, bool innerBorder) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { border: 3px groove #a0a0a0; background: "
                                        "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
                                        "stop:1 #c0c0c0); }")
                             .arg(name));
    if (innerBorder) {
        auto* inner = new QFrame(panel);
        inner->setObjectName(name + QStringLiteral("Inner"));
        inner->setStyleSheet(QStringLiteral("QFrame#%1Inner { border: 1px solid aqua; "
                                            "border-radius: 6px; background: transparent; }")
                                 .arg(name));
        inner->setGeometry(4, 4, 0, 0);
    }
    return panel;
}

} // namespace

TFromDizidare::TFromDizidare(const std::string& programDir, Logger& log)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool),
      folder_(attract::mediaFolder(programDir)), log_(log) {
    setObjectName(QStringLiteral("FromDizidare"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1394, 761);
    warn = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Cancel, this);
        box.exec();
    };
    // The FFmpeg backend of Qt Multimedia crashes on a file with sound when the machine has no
    // sound device; GStreamer plays the picture and drops the sound.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    }
    rzpnlAdv_ = new QWidget(this);
    rzpnlAdv_->setObjectName(QStringLiteral("rzpnlAdv"));
    PicShowA1_ = new attract::PictureShow(rzpnlAdv_);
    PicShowA1_->setStyle(attract::PictureShow::kPushDown);
    WindowsMediaPlayer1_ = new attract::VideoSurface(rzpnlAdv_);
    WindowsMediaPlayer1_->hide();
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    audio_->setVolume(0.5f);
    player_->setAudioOutput(audio_);
    player_->setVideoSink(WindowsMediaPlayer1_->videoSink());
    for (int i = 0; i < 3; ++i) {
        panels_[static_cast<std::size_t>(i)] =
            makePanel(QStringLiteral("plTicket%1").arg(i + 1), rzpnlAdv_, i == 0);
    }
    panels_[2]->installEventFilter(this);

    tmrOutCoin_.setInterval(100);
    connect(&tmrOutCoin_, &QTimer::timeout, this, &TFromDizidare::tmrOutCoinTimer);
    ImgTimer_.setInterval(8000);
    connect(&ImgTimer_, &QTimer::timeout, this, &TFromDizidare::ImgTimerTimer);
    stallWatch_.setSingleShot(true);
    connect(&stallWatch_, &QTimer::timeout, this, &TFromDizidare::stalled);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &TFromDizidare::mediaStatusChanged);
    connect(player_, &QMediaPlayer::errorOccurred, this, &TFromDizidare::videoError);
    // Any progress of the picture shows that the pipeline runs.
    connect(player_, &QMediaPlayer::positionChanged, this, [this] {
        if (stallWatch_.isActive()) {
            stallWatch_.start(kStallMs);
        }
    });
}

// The player's last frames must not reach a window that is half gone.
TFromDizidare::~TFromDizidare() {
    disconnect(player_, nullptr, this, nullptr);
    player_->stop();
    player_->setVideoSink(nullptr);
}

void TFromDizidare::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFromDizidare::FormShow() {
    tmrOutCoin_.start();
    FormResize();
}

void TFromDizidare::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TFromDizidare::FormResize() {
    rzpnlAdv_->setGeometry(rect());
    PicShowA1_->setGeometry(rzpnlAdv_->rect());
    WindowsMediaPlayer1_->setGeometry(rzpnlAdv_->rect());
    const auto layout = attract::panelLayout(width(), height());
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const attract::PanelRect& r = layout[i];
        panels_[i]->setGeometry(r.left, r.top, r.width, r.height);
        panels_[i]->raise();
        if (auto* inner = panels_[i]->findChild<QFrame*>()) {
            inner->setGeometry(4, 4, r.width - 8, r.height - 8);
        }
    }
}

void TFromDizidare::closeEvent(QCloseEvent* event) {
    tmrOutCoin_.stop();
    ImgTimer_.stop();
    stallWatch_.stop();
    player_->stop();
    slides_.clear();
    QWidget::closeEvent(event);
}

bool TFromDizidare::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panels_[2] && event->type() == QEvent::MouseButtonDblClick) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The media load one second after the first showing; the counter keeps it to once a window.
void TFromDizidare::tmrOutCoinTimer() {
    if (++loadTicks_ == kLoadTicks) {
        LoadMedia();
    }
}

void TFromDizidare::LoadMedia() {
    videos_ = attract::videoList(folder_);
    videoCycle_ = attract::Cycle(static_cast<int>(videos_.size()));
    if (!videos_.empty()) {
        WindowsMediaPlayer1_->show();
        PicShowA1_->hide();
        playVideo();
    } else {
        WindowsMediaPlayer1_->hide();
        PicShowA1_->show();
    }
    FormResize();
    ScanSlides();
    ImgTimer_.start();
}

void TFromDizidare::ScanSlides() {
    const std::vector<std::string> pictures = attract::pictureNames(folder_);
    if (pictures.empty()) {
        const QString text = QString::fromStdString(attract::noPictureWarning(folder_));
        warn(text);
        warn(text);
        slides_.clear();
        return;
    }
    slides_ = attract::slideList(pictures);
    slideFolder_ = folder_;
    slideCycle_ = attract::Cycle(static_cast<int>(slides_.size()));
    NextSlide();
}

void TFromDizidare::NextSlide() {
    if (slides_.empty()) {
        return;
    }
    const std::string path =
        slideFolder_ + "/" + slides_[static_cast<std::size_t>(slideCycle_.next())];
    if (!PicShowA1_->loadPicture(QString::fromStdString(path))) {
        log_.writeLog(kLogError, "Attract slide cannot be read: " + path);
    }
}

void TFromDizidare::ImgTimerTimer() {
    ImgTimer_.stop();
    if (PicShowA1_->isVisible()) {
        PicShowA1_->setStyle(attract::PictureShow::kPushDown);
        ShowSlide();
    }
}

void TFromDizidare::ShowSlide() {
    if (slides_.empty()) {
        return;
    }
    if (PicShowA1_->busy()) {
        PicShowA1_->stop();
    }
    PicShowA1_->execute();
    Q_EMIT slideShown(
        QString::fromStdString(slides_[static_cast<std::size_t>(slideCycle_.index())]));
}

// GStreamer under X can fail a play() given before the window is exposed, and can stall in
// LoadedMedia without a word: the video starts once the window is exposed, and the stall watch
// starts it again when the picture does not move on.
void TFromDizidare::playVideo() {
    if (windowHandle() == nullptr || !windowHandle()->isExposed()) {
        QTimer::singleShot(100, this, &TFromDizidare::playVideo);
        return;
    }
    const int index = videoCycle_.index();
    sinceSwitch_.start();
    // The player ignores the source it already has: a retry of the same video starts afresh.
    player_->setSource(QUrl());
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(videos_[index])));
    player_->play();
    stallWatch_.start(kStallMs);
    Q_EMIT videoStarted(index);
}

// Only the end of a video moves the loop on (a stop also follows errors and the loop's own
// switch); it is handled after the player's signal returns, and an end reported just after a
// switch belongs to the video before.
void TFromDizidare::mediaStatusChanged() {
    if (player_->mediaStatus() != QMediaPlayer::EndOfMedia ||
        sinceSwitch_.elapsed() < kSwitchPauseMs) {
        return;
    }
    stallWatch_.stop();
    failures_ = 0;
    QTimer::singleShot(0, this, &TFromDizidare::advanceVideo);
}

void TFromDizidare::advanceVideo() {
    const int index = videoCycle_.next();
    const std::string& path = videos_[static_cast<std::size_t>(index)];
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        log_.writeLog(kLogError, "Attract video gone: " + path + ", the loop stops");
        return;
    }
    player_->stop();
    sinceSwitch_.start();
    QTimer::singleShot(kSwitchPauseMs, this, &TFromDizidare::playVideo);
}

void TFromDizidare::videoError() {
    stallWatch_.stop();
    retry(player_->errorString().toStdString());
}

void TFromDizidare::stalled() {
    player_->stop();
    retry("stalled");
}

// A video that fails kTries times in a row is passed over, so one broken file does not hold the
// loop; when every video of the list failed in turn the loop stops rather than try forever.
void TFromDizidare::retry(const std::string& why) {
    const std::string& path = videos_[static_cast<std::size_t>(videoCycle_.index())];
    ++failures_;
    if (failures_ >= kTries * videoCycle_.count()) {
        log_.writeLog(kLogError, "Attract videos cannot be played (" + why + "), the loop stops");
        return;
    }
    if (failures_ % kTries == 0) {
        log_.writeLog(kLogError, "Attract video " + path + " passed over: " + why);
        advanceVideo();
        return;
    }
    log_.writeLog(kLogError, "Attract video " + path + ": " + why + ", started again");
    QTimer::singleShot(kRetryMs, this, &TFromDizidare::playVideo);
}

} // namespace devctl
