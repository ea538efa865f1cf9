#pragma once

#include <QImage>
#include <QVideoSink>
#include <QWidget>

namespace devctl::attract {

// Where the player's pictures are drawn: a plain widget that paints each frame of its video
// sink stretched to its size. Unlike a video widget, which draws into a native window of its
// own above its siblings, it keeps the bottom panels on top and shows in a grab of the window.
class VideoSurface : public QWidget {
    Q_OBJECT

  public:
    explicit VideoSurface(QWidget* parent);

    QVideoSink* videoSink() { return &sink_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVideoSink sink_;
    QImage frame_;
};

} // namespace devctl::attract
