/*
 * Drives the Qt attract window against a media folder inside a temporary directory. Helpers make
 * two-second single-colour videos with the GStreamer command-line tools and flat-colour pictures
 * with QImage. The fixture opens the window at 1400 x 900, and each test pumps Qt events until the
 * video sink, the slideShown signal, a log line or the warning hook shows the expected result.
 * Colours are read from single pixels and sorted into five classes, so checks do not depend on
 * exact video decoding. The tests need a display and gst-launch-1.0; setting DEVCTL_SHOT_DIR also
 * saves images of the window.
 */
#include "core/clock.h"
#include "core/logger.h"
#include "screens/attract/qt/attract_window.h"
#include "screens/attract/qt/picture_show.h"
#include "screens/attract/qt/video_surface.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace devctl {
namespace {

using test::TempDir;

// The colour a picture shows in its middle: 'r', 'g', 'b', 'k' (black) or '?'.
char colourAt(const QImage& image, QPoint at) {
    const QColor c = image.pixelColor(at);
    // A primary colour needs its own channel above 150 and both others below 100. Black needs all
    // three below 30. Anything else, such as white, yellow or a blend during a transition, gives
    // '?'.
    if (c.red() > 150 && c.green() < 100 && c.blue() < 100) {
        return 'r';
    }
    if (c.green() > 150 && c.red() < 100 && c.blue() < 100) {
        return 'g';
    }
    if (c.blue() > 150 && c.red() < 100 && c.green() < 100) {
        return 'b';
    }
    if (c.red() < 30 && c.green() < 30 && c.blue() < 30) {
        return 'k';
    }
    return '?';
}

char middleColour(const QImage& image) {
    return colourAt(image, QPoint(image.width() / 2, image.height() / 2));
}

// A two-second video of one colour, made with GStreamer's own tools (Motion JPEG in an MP4
// container: this encoder keeps the frames' times, the MPEG-4 one here does not).
void makeVideo(const std::string& path, const char* pattern) {
    // 30 buffers at 15 frames per second give the two seconds, at 64 x 48 pixels.
    const std::string cmd =
        std::string("gst-launch-1.0 -q -e videotestsrc num-buffers=30 pattern=") + pattern +
        " ! video/x-raw,width=64,height=48,framerate=15/1 ! jpegenc ! qtmux ! filesink "
        "location='" +
        path + "'";
    // An ASSERT in a void helper only leaves the helper: the test is marked failed but keeps
    // running.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void makePicture(const std::string& path, Qt::GlobalColor colour) {
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

// Events are processed during each 20 ms wait. The elapsed time is checked before each wait, so a
// run may take up to one wait longer than ms.
template <class F> bool pumpUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Saves a picture for people to look at when DEVCTL_SHOT_DIR names a folder.
void shot(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("DEVCTL_SHOT_DIR")) {
        image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }
}

class AttractWindowTest : public ::testing::Test {
  protected:
    // The media folder exists but is empty before any test fills it, so the test that makes no
    // pictures sees an empty folder.
    AttractWindowTest() { std::filesystem::create_directory(media()); }
    // If the window closed and deleted itself, the QPointer is already null, and deleting null
    // does nothing.
    ~AttractWindowTest() override { delete window; }
    std::string media() const { return dir.file("YTJFiles"); }
    // Opens the window as the status loop does: normal state, 1400 x 900 at top 20.
    void open() {
        window = new TFromDizidare(dir.path(), log);
        // Warnings are collected instead of shown, so a test can count them and compare their
        // text.
        window->warn = [this](const QString& text) {
            warnings.push_back(text);
        };
        window->setGeometry(0, 20, 1400, 900);
        window->show();
        // Slide timings in the tests are measured from this point, when the window is shown.
        shown.start();
    }

    TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 8, 0, 0, 0})};
    Logger log{dir.path(), clock};
    QPointer<TFromDizidare> window;
    QElapsedTimer shown;
    std::vector<QString> warnings;
};

TEST_F(AttractWindowTest, VideosLoopInListOrderAsTheVideoSinkShows) {
    // There is no s2, so list order means s1, s3, s4 and back to s1: red, green, blue, red. The
    // white s1.jpg classifies as '?' and would not add a letter even if shown.
    makeVideo(media() + "/s1.mp4", "red");
    makeVideo(media() + "/s3.mp4", "green");
    makeVideo(media() + "/s4.mp4", "blue");
    makePicture(media() + "/s1.jpg", Qt::white);
    open();
    std::string seen;
    QImage lastFrame;
    QObject guard; // ends the connections before the locals they use
    QObject::connect(window->videoSurface()->videoSink(), &QVideoSink::videoFrameChanged, &guard,
                     [&](const QVideoFrame& frame) {
                         lastFrame = frame.toImage();
                         const char c = middleColour(lastFrame);
                         // Only colour changes are recorded, and black or unclassified frames are
                         // skipped, so repeated frames and gaps between videos do not break
                         // "rgbr".
                         if (c != '?' && c != 'k' && (seen.empty() || seen.back() != c)) {
                             seen += c;
                         }
                     });
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 4; }, 60000)) << seen;
    EXPECT_EQ(seen.substr(0, 4), "rgbr");
    EXPECT_TRUE(window->videoSurface()->isVisible());
    EXPECT_FALSE(window->pictureShow()->isVisible());
    if (const char* shots = std::getenv("DEVCTL_SHOT_DIR")) {
        // A screen grab shows the video as the kiosk's screen would, once it has drawn.
        QTest::qWait(700);
        const std::string cmd =
            "xwd -root | convert xwd:- '" + std::string(shots) + "/attract-video.png'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST_F(AttractWindowTest, ABrokenVideoIsPassedOverAndLogged) {
    // s1.mp4 holds text, not a video. Seeing green from s2 shows playback moved past it.
    test::writeFile(media() + "/s1.mp4", "these bytes are no video");
    makeVideo(media() + "/s2.mp4", "green");
    test::RecordingMemo memo;
    log.setMemoSink(&memo);
    open();
    std::string seen;
    QObject guard; // ends the connection before the locals it uses
    QObject::connect(window->videoSurface()->videoSink(), &QVideoSink::videoFrameChanged, &guard,
                     [&](const QVideoFrame& frame) {
                         const char c = middleColour(frame.toImage());
                         if (c == 'g' && seen.empty()) {
                             seen += c;
                         }
                     });
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }, 30000));
    bool passedOver = false;
    for (const auto& line : memo.lines[Memo::RunLog]) {
        passedOver = passedOver || line.find("Attract video " + media() + "/s1.mp4 passed over") !=
                                       std::string::npos;
    }
    EXPECT_TRUE(passedOver);
    // The memo is a local of the test while the logger outlives it, so the sink is cleared before
    // the memo is destroyed.
    log.setMemoSink(nullptr);
}

TEST_F(AttractWindowTest, WithPicturesOnlyTheSecondSlidePushesDownAfterEightSeconds) {
    makePicture(media() + "/s1.jpg", Qt::red);
    makePicture(media() + "/s2.jpg", Qt::green);
    makePicture(media() + "/s3.jpg", Qt::blue);
    // S1.jpg in upper case is left out of the slide list checked below, so the list holds only the
    // three lower-case pictures.
    makePicture(media() + "/S1.jpg", Qt::yellow);
    open();
    QString slide;
    qint64 at = 0;
    QObject::connect(window, &TFromDizidare::slideShown, window, [&](const QString& name) {
        slide = name;
        at = shown.elapsed();
    });
    ASSERT_TRUE(pumpUntil([&] { return !slide.isEmpty(); }, 20000));
    EXPECT_EQ(slide, "s2.jpg");
    // 1 s to the media load, then 8 s; Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(at, 8500);
    EXPECT_EQ(window->slides(), (std::vector<std::string>{"s1.jpg", "s2.jpg", "s3.jpg"}));
    EXPECT_TRUE(window->pictureShow()->isVisible());
    EXPECT_FALSE(window->videoSurface()->isVisible());
    // Part way through, the new picture has come down from the top over the area above.
    ASSERT_TRUE(pumpUntil([&] { return window->pictureShow()->progress() > 0.3; }, 2000));
    const QImage mid = window->pictureShow()->grab().toImage();
    const double p = window->pictureShow()->progress();
    // The colours are checked only below 0.9 progress, because near the end the green may already
    // reach the bottom rows.
    if (p < 0.9) {
        EXPECT_EQ(colourAt(mid, QPoint(mid.width() / 2, 5)), 'g');
        EXPECT_EQ(colourAt(mid, QPoint(mid.width() / 2, mid.height() - 5)), 'k');
    }
    shot(mid, "attract-slide-transition");
    // Once the transition is no longer busy, the green picture must fill the view down to the
    // bottom rows.
    ASSERT_TRUE(pumpUntil([&] { return !window->pictureShow()->busy(); }, 3000));
    const QImage after = window->pictureShow()->grab().toImage();
    EXPECT_EQ(middleColour(after), 'g');
    EXPECT_EQ(colourAt(after, QPoint(after.width() / 2, after.height() - 5)), 'g');
    EXPECT_TRUE(warnings.empty());
    shot(window->grab().toImage(), "attract-slide");
}

TEST_F(AttractWindowTest, ThePanelsLieAlongTheBottomOfA1400By900Window) {
    makePicture(media() + "/s1.jpg", Qt::red);
    open();
    // Each panel is 453 wide with 10-pixel gaps: 10, 10 + 463 = 473 and 473 + 463 = 936. Each runs
    // from 570 to 890, 10 pixels above the 900-pixel height.
    const int lefts[] = {10, 473, 936};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(window->panel(i)->geometry(), QRect(lefts[i], 570, 453, 320)) << i;
    }
}

TEST_F(AttractWindowTest, ADoubleClickOnTheThirdPanelAloneClosesTheWindow) {
    makePicture(media() + "/s1.jpg", Qt::red);
    open();
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }, 2000));
    QTest::mouseDClick(window->panel(0), Qt::LeftButton);
    // Double-clicks on the first two panels must leave the window open and alive.
    QTest::mouseDClick(window->panel(1), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    QTest::mouseDClick(window->panel(2), Qt::LeftButton);
    // The QPointer turning null shows that the window was deleted, not just hidden.
    EXPECT_TRUE(pumpUntil([&] { return window.isNull(); }, 2000)); // closed and deleted
}

TEST_F(AttractWindowTest, AFolderWithoutPicturesWarnsTwice) {
    open();
    ASSERT_TRUE(pumpUntil([&] { return warnings.size() >= 2; }, 5000));
    // The 200 ms pause gives a third warning time to show up, so the exact count of two is
    // meaningful.
    QTest::qWait(200);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].toStdString(),
              media() + "\r\nThe specified folder does not contain any supported image file.");
    EXPECT_TRUE(window->slides().empty());
}

} // namespace
} // namespace devctl
