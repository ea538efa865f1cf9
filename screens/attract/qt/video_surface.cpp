/*
 * Converts each frame from the sink to a QImage, keeps the latest one and repaints. paintEvent
 * stretches it over the widget, or fills black before the first frame.
 */
#include "video_surface.h"

#include <QPainter>
#include <QVideoFrame>

namespace devctl::attract {

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WindowsMediaPlayer1"));
    // Every pixel is painted either way, so the background need not be cleared.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        frame_ = frame.toImage();
        update();
    });
}

void VideoSurface::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    if (frame_.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    p.drawImage(rect(), frame_); // stretched to fit
}

} // namespace devctl::attract
