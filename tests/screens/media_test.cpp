#include "screens/attract/media.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace devctl::attract {
namespace {

using test::TempDir;
using test::writeFile;

TEST(AttractMediaTest, VideosAreS1ToS10ThatExistInOrderWithoutGaps) {
    TempDir dir;
    for (const char* name : {"s4.mp4", "s1.mp4", "s3.mp4", "s11.mp4", "S2.mp4", "s5.avi"}) {
        writeFile(dir.file(name), "v");
    }
    EXPECT_EQ(
        videoList(dir.path()),
        (std::vector<std::string>{dir.file("s1.mp4"), dir.file("s3.mp4"), dir.file("s4.mp4")}));
    EXPECT_TRUE(videoList(dir.file("missing")).empty());
}

TEST(AttractMediaTest, SlidesArePicturesNamedS1ToS10) {
    struct Case {
        const char* name;
        bool picture;
        bool slide;
    };
    const Case cases[] = {
        {"s1.jpg", true, true},      {"s10.png", true, true},  {"S1.jpg", true, false},
        {"ads1.bmp", true, true},    {"s11.jpg", true, false}, {"s1.txt", false, true},
        {"photo.JPEG", true, false}, {"s2.ico", true, true},   {"s3.emf", true, true},
        {"s4.wmf", true, true},      {"s5.gif", false, true},  {"s0.png", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPictureName(c.name), c.picture) << c.name;
        EXPECT_EQ(isSlideName(c.name), c.slide) << c.name;
    }
}

TEST(AttractMediaTest, PicturesAreSortedWithoutRegardToCaseAndFilteredToSlides) {
    TempDir dir;
    for (const char* name : {"s3.jpg", "B.png", "s1.jpg", "S2.jpg", "notes.txt", "s2.jpg"}) {
        writeFile(dir.file(name), "p");
    }
    const auto pictures = pictureNames(dir.path());
    ASSERT_EQ(pictures.size(), 5u);
    EXPECT_EQ(pictures.front(), "B.png");
    EXPECT_EQ(pictures.back(), "s3.jpg");
    EXPECT_EQ(slideList(pictures), (std::vector<std::string>{"s1.jpg", "s2.jpg", "s3.jpg"}));
}

TEST(AttractMediaTest, PanelsLieAlongTheBottom) {
    const auto p = panelLayout(1400, 900);
    EXPECT_EQ(p[0], (PanelRect{10, 570, 453, 320}));
    EXPECT_EQ(p[1], (PanelRect{473, 570, 453, 320}));
    EXPECT_EQ(p[2], (PanelRect{936, 570, 453, 320}));
    EXPECT_EQ(panelLayout(1394, 761)[2], (PanelRect{932, 431, 451, 320}));
}

TEST(AttractMediaTest, TheCycleWrapsToTheFirst) {
    Cycle three(3);
    EXPECT_EQ(three.next(), 1);
    EXPECT_EQ(three.next(), 2);
    EXPECT_EQ(three.next(), 0);
    Cycle one(1);
    EXPECT_EQ(one.next(), 0);
    EXPECT_EQ(one.next(), 0);
}

TEST(AttractMediaTest, TheWarningNamesTheFolder) {
    EXPECT_EQ(noPictureWarning("/k/YTJFiles"),
              "/k/YTJFiles\r\nThe specified folder does not contain any supported image file.");
    EXPECT_EQ(mediaFolder("/k"), "/k/YTJFiles");
}

} // namespace
} // namespace devctl::attract
