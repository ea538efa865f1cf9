#pragma once

#include "screens/attract/media.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QAudioOutput;
class QFrame;
class QMediaPlayer;

namespace devctl {

class Logger;

namespace attract {
class PictureShow;
class VideoSurface;
} // namespace attract

// The attract window: the venue's videos in a loop over the whole window, or its slides with
// the "Push down" transition, and three empty panels along the bottom. A double-click on the
// third panel closes it (and deletes it).
class TFromDizidare : public QWidget {
    Q_OBJECT

  public:
    // A video that stalls this long without moving on is started again.
    static constexpr int kStallMs = 4000;
    static constexpr int kRetryMs = 1000;
    // The pause between stopping one video and playing the next.
    static constexpr int kSwitchPauseMs = 500;
    static constexpr int kTries = 3;

    TFromDizidare(const std::string& programDir, Logger& log);
    ~TFromDizidare() override;

    // Shows the warning of an empty media folder; by default a box with a single Cancel button.
    std::function<void(const QString& text)> warn;

    QMediaPlayer* player() const { return player_; }
    attract::VideoSurface* videoSurface() const { return WindowsMediaPlayer1_; }
    attract::PictureShow* pictureShow() const { return PicShowA1_; }
    QFrame* panel(int i) const { return panels_.at(static_cast<std::size_t>(i)); }
    const std::vector<std::string>& videos() const { return videos_; }
    const std::vector<std::string>& slides() const { return slides_; }
    int slideIndex() const { return slideCycle_.index(); }

  Q_SIGNALS:
    // A video of the list was given to the player (index into videos()).
    void videoStarted(int index);
    void slideShown(const QString& name);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormShow();
    void FormResize();
    void tmrOutCoinTimer();
    void LoadMedia();
    void ScanSlides();
    void NextSlide();
    void ShowSlide();
    void ImgTimerTimer();
    void playVideo();
    void mediaStatusChanged();
    void advanceVideo();
    void videoError();
    void stalled();
    void retry(const std::string& why);

    std::string folder_;
    Logger& log_;
    QWidget* rzpnlAdv_ = nullptr;
    attract::PictureShow* PicShowA1_ = nullptr;
    attract::VideoSurface* WindowsMediaPlayer1_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    std::array<QFrame*, 3> panels_{};
    QTimer tmrOutCoin_;
    QTimer ImgTimer_;
    QTimer stallWatch_;
    QElapsedTimer sinceSwitch_;
    int loadTicks_ = 0;
    int failures_ = 0; // failed starts in a row
    std::vector<std::string> videos_;
    attract::Cycle videoCycle_;
    std::vector<std::string> slides_;
    attract::Cycle slideCycle_;
    std::string slideFolder_;
};

} // namespace devctl
