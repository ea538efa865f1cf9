/*
 * Keeps three pictures: the one shown, the one staged by loadPicture, and the one leaving during a
 * transition. execute swaps the staged picture in. For kPushDown it runs anim_ from 0 to 1 over
 * kTransitionMs, and each step stores progress_ and repaints. paintEvent shifts both pictures down
 * by progress_ times the height.
 */
#include "picture_show.h"

#include <QPainter>

namespace devctl::attract {

PictureShow::PictureShow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PicShowA1"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    anim_.setStartValue(0.0);
    anim_.setEndValue(1.0);
    anim_.setDuration(kTransitionMs);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
    // When the animation finishes, the leaving picture is dropped so it is no longer painted.
    connect(&anim_, &QVariantAnimation::finished, this, [this] {
        progress_ = 1.0;
        leaving_ = QPixmap();
        update();
    });
}

bool PictureShow::loadPicture(const QString& path) {
    QPixmap pm(path);
    if (pm.isNull()) {
        return false;
    }
    loaded_ = pm;
    return true;
}

void PictureShow::execute() {
    if (loaded_.isNull()) {
        return;
    }
    // On the first execute shown_ is null, so only the new picture slides in over the black
    // background.
    leaving_ = shown_;
    shown_ = loaded_;
    if (style_ == kPushDown) {
        progress_ = 0.0;
        anim_.start();
    } else {
        progress_ = 1.0;
    }
    update();
}

void PictureShow::stop() {
    if (busy()) {
        anim_.stop();
        progress_ = 1.0;
        leaving_ = QPixmap();
        update();
    }
}

void PictureShow::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    const int h = height();
    // With h = 600 and progress 0.25 the offset is 150. The leaving picture starts at y 150, and
    // the new one spans -450 to 150, meeting it at the seam.
    const int offset = static_cast<int>(progress_ * h);
    if (!leaving_.isNull() && progress_ < 1.0) {
        p.drawPixmap(QRect(0, offset, width(), h), leaving_);
    }
    if (!shown_.isNull()) {
        p.drawPixmap(QRect(0, offset - h, width(), h), shown_);
    }
}

} // namespace devctl::attract
