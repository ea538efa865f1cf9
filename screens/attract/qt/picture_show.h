#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

namespace devctl::attract {

// The picture show: one picture stretched to the widget; execute() brings in the loaded picture
// with the transition of the chosen style. Style 133 is "Push down": the new picture enters from
// the top edge and pushes the old one out at the bottom; any other style shows it at once.
class PictureShow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kPushDown = 133;
    static constexpr int kTransitionMs = 1000;

    explicit PictureShow(QWidget* parent);

    // The picture execute() shows next; false when the file cannot be read.
    bool loadPicture(const QString& path);
    void setStyle(int style) { style_ = style; }
    int style() const { return style_; }
    bool busy() const { return anim_.state() == QAbstractAnimation::Running; }
    void execute();
    // Ends a running transition at its end picture.
    void stop();
    // How far the running transition is, 0 to 1 (1 when none runs).
    double progress() const { return progress_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap shown_;
    QPixmap loaded_;
    QPixmap leaving_;
    QVariantAnimation anim_;
    int style_ = kPushDown;
    double progress_ = 1.0;
};

} // namespace devctl::attract
