// The card readers' page and the scanner's page with its Label11 on the offscreen platform, and
// pictures of both (DEVCTL_SHOT_DIR).

#include "devices/iccard/qt/reader_page.h"
#include "devices/scanner/qt/scanner_page.h"
#include "tests/devices/iccard/reader_rig.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

namespace devctl::iccard {
namespace {

// Saves a picture of a widget when DEVCTL_SHOT_DIR names a folder, for people to look at.
void shot(QWidget& w, const char* name) {
    if (const char* dirName = std::getenv("DEVCTL_SHOT_DIR")) {
        w.resize(640, 200);
        QApplication::processEvents();
        w.grab().save(QString::fromLocal8Bit(dirName) + "/" + name + ".png");
    }
}

QColor colourOf(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

class ReaderPagesTest : public ::testing::Test, public test::ReaderRig {
  protected:
    ReaderPagesTest() {
        test::FieldCard card;
        card.csn = {0x12, 0x34, 0x56, 0x78};
        card.block1 = {0x00, 0x12, 0x34, 0x56, 0x78};
        field.cards = {card};
    }
    scanner::Scanner scanner{env};
    scanner::ScannerPage scannerPage{scanner, nullptr};
    ReaderPage readerPage{module, nullptr};
};

TEST_F(ReaderPagesTest, Label11IsGreenWhileTheContactlessReaderIsOpen) {
    reader().CardPoll();
    scannerPage.refresh();
    readerPage.refresh();
    EXPECT_EQ(scannerPage.Label11->text(), QStringLiteral("扫码/读卡器--连接"));
    EXPECT_EQ(colourOf(scannerPage.Label11), QColor(0, 128, 0));
    EXPECT_EQ(readerPage.labCardCSN->text(), QStringLiteral("12345678"));
    shot(scannerPage, "tabScanCard-reader-open");
    shot(readerPage, "tabCardReader-card");

    field.readerPresent = false;
    reader().ReaderClose();
    scannerPage.refresh();
    EXPECT_EQ(scannerPage.Label11->text(), QStringLiteral("扫码/读卡器--末连接"));
    EXPECT_EQ(colourOf(scannerPage.Label11), QColor(255, 0, 0));
    shot(scannerPage, "tabScanCard-no-reader");
}

} // namespace
} // namespace devctl::iccard
