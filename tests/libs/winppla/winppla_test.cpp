// The Argox label printer library and its PPLA: devctl's label written to a file and to a
// loopback TCP printer and read back with the codec's parser, the units, the listing, the
// errors, and the parser fed the job split anywhere.

#include "libs/printer_common/port.h"
#include "libs/printer_common/text_render.h"
#include "libs/winppla/ppla.h"
#include "libs/winppla/winppla.h"
#include "support/fontconfig_leaks.h"
#include "support/loopback_listener.h"
#include "support/tempdir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace devctl::ppla {
namespace {

using raster::Bitmap;
using test::TempDir;

const char* const kSongti = "\xCB\xCE\xCC\xE5"; // 宋体 in GBK

void useProjectFonts() {
    setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 1);
}

// A loopback TCP printer: it accepts one connection and keeps what arrives until the library
// closes it.
class Listener {
  public:
    // fd_ holds the listening socket's descriptor. The destructor closes it only after the reader
    // thread has finished with it.
    Listener() : listener_(test::listenOnLoopback(4)), fd_(listener_.fd) {}
    // The reader is joined before fd_ is closed, so the thread is never left polling or accepting
    // on a descriptor that has already gone away.
    ~Listener() {
        if (reader_.joinable()) {
            reader_.join();
        }
        close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // This is the address string that the tests pass to the library as its output target, and that
    // A_SetOutput puts in the listing.
    std::string target() const { return listener_.address(); }

    // Reads the one connection until it closes, on a thread of its own.
    void startReading() {
        // received_ is written here without a lock. The only safe reading point is received(),
        // which joins this thread first.
        reader_ = std::thread([this] {
            // A library that never connects ends the wait instead of hanging the test.
            pollfd p{fd_, POLLIN, 0};
            // The wait is 30000 ms. If no client arrives in that time, c stays -1 and the read
            // loop below never runs, so received() returns an empty string.
            const int c = poll(&p, 1, 30000) == 1 ? accept(fd_, nullptr, nullptr) : -1;
            char buf[4096];
            ssize_t n = 0;
            // The loop ends on end of file (read returns 0) or on an error (-1). Bytes arrive in
            // chunks of up to 4096 and are appended in order.
            while (c >= 0 && (n = read(c, buf, sizeof buf)) > 0) {
                received_.append(buf, static_cast<std::size_t>(n));
            }
            close(c);
        });
    }
    // Call this only after startReading. It blocks until the library closes the connection, and
    // the join is what makes received_ visible to this thread.
    std::string received() {
        reader_.join();
        return received_;
    }

    // The printer goes away: the connection is reset.
    void acceptAndReset() {
        // This blocks until the library connects, so it must come after A_CreatePrn has opened the
        // connection.
        const int c = accept(fd_, nullptr, nullptr);
        // Lingering on with a zero timeout makes close() send a reset instead of an orderly end of
        // stream. The library's later writes then fail rather than succeed into a closed peer.
        const linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(c);
    }

  private:
    test::LoopbackListener listener_;
    int fd_;
    // The thread is only joinable after startReading, which is why the destructor checks before
    // joining.
    std::thread reader_;
    std::string received_;
};

// Holds one TrueType call: a position in the label's unit (hundredths of an inch in these tests),
// the graphic id, and the GBK text bytes.
struct Text {
    int x;
    int y;
    const char* id;
    std::string data;
};

// A single static list is used both for printing and for checking. That way entry i is the text
// that becomes graphic i of the printed label.
const std::vector<Text>& devctlTexts() {
    static const std::vector<Text> texts{
        {20, 60, "AA", "\xC0\xD6\xD4\xB0 Park"}, // 乐园 in GBK
        {160, 90, "AB", "No. 000123"},           {360, 90, "AC", "Adult ticket"},
        {160, 120, "AD", "2024-05-01"},          {360, 120, "AE", "One entry"},
    };
    return texts;
}

// A code picture that is neither square nor a whole number of bytes wide.
Bitmap codePicture() {
    // A pixel is black when (7x + 3y) mod 5 is 0 or 1. For example, (0,0) gives 0 and is black,
    // while (1,0) gives 2 and is white. The pattern is deterministic, so the written BMP and the
    // expected bitmap always agree.
    Bitmap b = Bitmap::blank(29, 23);
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if ((x * 7 + y * 3) % 5 < 2) {
                b.set(x, y);
            }
        }
    }
    return b;
}

// devctl's calls for one label, in its order; every one must succeed.
void printDevctlLabel(int selection, const std::string& target, const std::string& bmpPath) {
    // A failed ASSERT here returns from this helper only. The calling test then continues with
    // whatever follows.
    ASSERT_EQ(A_CreatePrn(selection, target.c_str()), 0);
    EXPECT_EQ(A_Set_DebugDialog(0), 0);
    EXPECT_EQ(A_Set_Unit('n'), 0);
    EXPECT_EQ(A_Set_Syssetting(1, 0, 0, 0, 0), 0);
    EXPECT_EQ(A_Set_Darkness(8), 0);
    EXPECT_EQ(A_Del_Graphic(1, "*"), 0);
    EXPECT_EQ(A_Clear_Memory(), 0);
    // The first WriteData argument picks the placement. The file test expects the mode 1 bytes at
    // the very start of the job and the mode 0 bytes after the setup commands, even though mode 0
    // is called first.
    EXPECT_EQ(A_WriteData(0, "nop_middle\r\n", 12), 0);
    EXPECT_EQ(A_WriteData(1, "nop_front\r\n", 11), 0);
    for (const Text& t : devctlTexts()) {
        // Every text uses 20 points, weight 400, spin 1 and no styles. This matches what
        // expectDevctlLabel renders for comparison.
        EXPECT_EQ(
            A_Prn_Text_TrueType(t.x, t.y, 20, kSongti, 1, 400, 0, 0, 0, t.id, t.data.c_str(), 1), 0)
            << t.id;
    }
    // The 29 × 23 code picture is placed at (10, 180) and asked for at 128 × 128 under the id bb1.
    EXPECT_EQ(A_Get_Graphic_ColorBMPEx(10, 180, 128, 128, 0, 1, 'B', "bb1", bmpPath.c_str()), 0);
    // The four values come back in the parsed label as dotWidth, dotHeight, copies and amount, all
    // of them 1 here.
    EXPECT_EQ(A_Print_Out(1, 1, 1, 1), 0);
    EXPECT_EQ(A_ClosePrn(), 0);
}

// Only size and pixels are compared; a graphic's position is checked separately.
bool same(const Bitmap& a, const Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.black == b.black;
}

// What the printer makes of devctl's label: six graphics at their dots, the texts as drawn, the
// code picture scaled to 128 × 128.
void expectDevctlLabel(const std::string& job) {
    Parser p;
    const std::vector<Parser::Event> events = p.feed(job);
    // Seven events are the six graphic downloads followed by one Printed event.
    ASSERT_EQ(events.size(), 7U);
    ASSERT_EQ(events.back().kind, Parser::Event::Printed);
    const Label& l = events.back().label;
    EXPECT_EQ(l.unit, Unit::Inch);
    EXPECT_EQ(l.heat, 8);
    EXPECT_EQ(l.copies, 1);
    EXPECT_EQ(l.amount, 1);
    EXPECT_EQ(l.dotWidth, 1);
    EXPECT_EQ(l.dotHeight, 1);
    EXPECT_EQ(p.unknownLines(), 2); // nop_front, nop_middle
    // 0.01 inch at 203 dpi, to the nearest dot: 20 -> 40.6 -> 41.
    const std::vector<std::pair<int, int>> dots{{41, 122},  {325, 183}, {731, 183},
                                                {325, 244}, {731, 244}, {20, 365}};
    ASSERT_EQ(l.graphics.size(), dots.size());
    // The other positions are worked the same way. For example, x 360 becomes 360 × 2.03 = 730.8,
    // rounded to 731, and bb1's y 180 becomes 365.4, rounded to 365.
    for (std::size_t i = 0; i < dots.size(); ++i) {
        EXPECT_EQ(l.graphics[i].x, dots[i].first) << i;
        EXPECT_EQ(l.graphics[i].y, dots[i].second) << i;
    }
    // The first five graphics are the texts in devctlTexts order. A height of 56 dots comes from
    // 20 × 203 / 72 ≈ 56.4.
    for (std::size_t i = 0; i < devctlTexts().size(); ++i) {
        // 20 points at 203 dpi: 56 dots high.
        const auto drawn = raster::renderText(devctlTexts()[i].data, kSongti, 56, false, false);
        ASSERT_TRUE(drawn);
        EXPECT_TRUE(same(l.graphics[i].bitmap, *drawn)) << devctlTexts()[i].id;
    }
    // Graphic 5 is the code picture stretched from 29 × 23 to the 128 × 128 asked for in the call.
    EXPECT_TRUE(same(l.graphics[5].bitmap, raster::scaled(codePicture(), 128, 128)));
}

TEST(Winppla, DevctlLabelToFileKeepsCallOrderAndReadsBack) {
    useProjectFonts();
    TempDir dir;
    test::writeFile(dir.file("code.bmp"), raster::bmpBytes(codePicture()));
    // Two labels: the file holds the last one only.
    printDevctlLabel(0, dir.file("label.prn"), dir.file("code.bmp"));
    printDevctlLabel(0, dir.file("label.prn"), dir.file("code.bmp"));
    const std::string job = test::readFile(dir.file("label.prn"));

    const std::string head = "nop_front\r\n"
                             "\x02n\r"
                             "\x02qA\r"
                             "\x02Q\r"
                             "nop_middle\r\n";
    EXPECT_EQ(job.substr(0, head.size()), head);
    std::size_t at = head.size();
    // Each search starts where the previous id was found, so the downloads must appear in call
    // order. Each must also be followed at once by "BM", the start of BMP data.
    for (const char* id : {"AA", "AB", "AC", "AD", "AE", "bb1"}) {
        const std::size_t next = job.find(std::string("\x02IAb") + id + "\rBM", at);
        EXPECT_NE(next, std::string::npos) << id;
        at = next;
    }
    // The records keep positions unconverted, as a four-digit y then x in hundredths of an inch;
    // for AA that is 0060 then 0020. H08 carries the darkness 8 and Q0001 the copy count.
    const std::string format = "\x02L\rn\rD11\rH08\r"
                               "1Y1100000600020AA\r1Y1100000900160AB\r1Y1100000900360AC\r"
                               "1Y1100001200160AD\r1Y1100001200360AE\r1Y1100001800010bb1\r"
                               "Q0001\rE\r";
    ASSERT_GT(job.size(), format.size());
    // The trailing format block must begin after the last download found, so no graphic data
    // follows it.
    EXPECT_GT(job.size() - format.size(), at);
    EXPECT_EQ(job.substr(job.size() - format.size()), format);
    expectDevctlLabel(job);
}

TEST(Winppla, DevctlLabelOverTcpFromTheListing) {
    useProjectFonts();
    TempDir dir;
    test::writeFile(dir.file("code.bmp"), raster::bmpBytes(codePicture()));
    Listener printer;
    printer.startReading();
    // With an output set, the listing reports the loopback address as device 1, and selection 12
    // then prints to it.
    ASSERT_EQ(A_SetOutput(printer.target().c_str()), 0);
    ASSERT_GT(A_GetUSBBufferLen(), 0);
    char name[32];
    char path[64];
    int nameLen = sizeof name;
    int pathLen = sizeof path;
    ASSERT_EQ(A_GetUSBDeviceInfo(1, name, &nameLen, path, &pathLen), 0);
    EXPECT_EQ(std::string(path), printer.target());
    // The path length is written back as the number of characters copied, without the terminator.
    EXPECT_EQ(pathLen, static_cast<int>(printer.target().size()));

    printDevctlLabel(12, path, dir.file("code.bmp"));
    const std::string sent = printer.received();
    expectDevctlLabel(sent);
    // The same bytes as a file gets.
    printDevctlLabel(0, dir.file("label.prn"), dir.file("code.bmp"));
    // The bytes sent over TCP must be identical to the file job, so the output kind does not
    // change the encoding.
    EXPECT_EQ(sent, test::readFile(dir.file("label.prn")));
    // This clears the listing entry so that later tests do not see a device.
    A_SetOutput(nullptr);
}

// The unit conversions work as follows. 'n' is hundredths of an inch at 2.03 dots each, so 1
// becomes 2 and 2 becomes 4. 'm' is tenths of a millimetre, so 254 (one inch) becomes 203, 100
// becomes 79.9 and rounds to 80, and 1 becomes 0.8 and rounds to 1. With no unit set, positions
// are already dots.
TEST(Winppla, PositionsInEachUnitBecomeDots) {
    TempDir dir;
    const Bitmap dot = Bitmap::blank(1, 1);
    test::writeFile(dir.file("dot.bmp"), raster::bmpBytes(dot));
    struct Case {
        char unit; // 0: none set, dots
        int x, y;
        int dotsX, dotsY;
    } cases[] = {
        {0, 0, 0, 0, 0},   {0, 100, 1, 100, 1},      {0, 1999, 7, 1999, 7}, {'n', 20, 60, 41, 122},
        {'n', 1, 2, 2, 4}, {'m', 100, 254, 80, 203}, {'m', 5, 1, 4, 1},
    };
    for (const Case& c : cases) {
        // Each case makes a new job on the same file, so the parser sees only this case's label.
        ASSERT_EQ(A_CreatePrn(0, dir.file("label.prn").c_str()), 0);
        if (c.unit != 0) {
            ASSERT_EQ(A_Set_Unit(c.unit), 0);
        }
        ASSERT_EQ(
            A_Get_Graphic_ColorBMPEx(c.x, c.y, 0, 0, 0, 1, 'B', "d", dir.file("dot.bmp").c_str()),
            0);
        ASSERT_EQ(A_Print_Out(1, 1, 3, 2), 0);
        ASSERT_EQ(A_ClosePrn(), 0);
        Parser p;
        const auto events = p.feed(test::readFile(dir.file("label.prn")));
        // The two events are the single download and the Printed event.
        ASSERT_EQ(events.size(), 2U) << static_cast<int>(c.unit) << " " << c.x;
        const Label& l = events[1].label;
        ASSERT_EQ(l.graphics.size(), 1U);
        EXPECT_EQ(l.graphics[0].x, c.dotsX) << static_cast<int>(c.unit) << " " << c.x;
        EXPECT_EQ(l.graphics[0].y, c.dotsY) << static_cast<int>(c.unit) << " " << c.y;
        EXPECT_EQ(l.copies, 3);
        EXPECT_EQ(l.amount, 2);
        // No darkness is set in these jobs, and the label still reports heat 10.
        EXPECT_EQ(l.heat, 10);
    }
}

TEST(Winppla, PicturesTurnAndScale) {
    TempDir dir;
    const Bitmap code = codePicture();
    test::writeFile(dir.file("code.bmp"), raster::bmpBytes(code));
    // The picture is scaled to 40 × 10 before turning. Rotations 0 to 3 give no turn, 90°, 180°
    // and 270° in the raster helpers' sense.
    const Bitmap wide = raster::scaled(code, 40, 10);
    const Bitmap expected[] = {wide, raster::rotate90(wide),
                               raster::rotate90(raster::rotate90(wide)), raster::rotate270(wide)};
    ASSERT_EQ(A_CreatePrn(0, dir.file("label.prn").c_str()), 0);
    for (int rotate = 0; rotate < 4; ++rotate) {
        const std::string id = "r" + std::to_string(rotate);
        ASSERT_EQ(A_Get_Graphic_ColorBMPEx(0, 0, 40, 10, rotate, 1, 'B', id.c_str(),
                                           dir.file("code.bmp").c_str()),
                  0);
    }
    // A width of 0 with a height of 12 keeps the picture's own width of 29 while the height is
    // scaled.
    ASSERT_EQ(A_Get_Graphic_ColorBMPEx(0, 0, 0, 12, 0, 2, 'B', "own", dir.file("code.bmp").c_str()),
              0);
    ASSERT_EQ(A_Print_Out(1, 1, 1, 1), 0);
    ASSERT_EQ(A_ClosePrn(), 0);
    Parser p;
    const auto events = p.feed(test::readFile(dir.file("label.prn")));
    ASSERT_FALSE(events.empty());
    const Label& l = events.back().label;
    ASSERT_EQ(l.graphics.size(), 5U);
    for (int rotate = 0; rotate < 4; ++rotate) {
        EXPECT_TRUE(same(l.graphics[static_cast<std::size_t>(rotate)].bitmap, expected[rotate]))
            << rotate;
    }
    EXPECT_TRUE(same(l.graphics[4].bitmap, raster::scaled(code, 29, 12)));
}

TEST(Winppla, TextStylesAndTurns) {
    useProjectFonts();
    TempDir dir;
    // This plain render is the reference that every style and turn below is derived from.
    const auto plain = raster::renderText("Ticket", kSongti, 56, false, false);
    ASSERT_TRUE(plain);
    struct Case {
        const char* id;
        int spin, weight, italic, underline, strike;
    } cases[] = {
        {"plain", 1, 400, 0, 0, 0},  {"bold", 1, 700, 0, 0, 0},  {"italic", 1, 400, 1, 0, 0},
        {"strike", 1, 400, 0, 0, 1}, {"under", 1, 400, 0, 1, 0}, {"up", 2, 400, 0, 0, 0},
        {"upside", 3, 400, 0, 0, 0}, {"down", 4, 400, 0, 0, 0},
    };
    ASSERT_EQ(A_CreatePrn(0, dir.file("label.prn").c_str()), 0);
    // Weight 700 means bold. Spins 1 to 4 map to no turn, rotate90, two rotate90s and rotate270.
    for (const Case& c : cases) {
        ASSERT_EQ(A_Prn_Text_TrueType(0, 0, 20, kSongti, c.spin, c.weight, c.italic, c.underline,
                                      c.strike, c.id, "Ticket", 1),
                  0)
            << c.id;
    }
    ASSERT_EQ(A_Print_Out(1, 1, 1, 1), 0);
    ASSERT_EQ(A_ClosePrn(), 0);
    Parser p;
    (void)p.feed(test::readFile(dir.file("label.prn")));
    // graphics() holds every downloaded graphic by id, so a missing id makes at() throw.
    const auto& g = p.graphics();
    ASSERT_EQ(g.size(), std::size(cases));
    EXPECT_TRUE(same(g.at("plain"), *plain));
    EXPECT_TRUE(same(g.at("bold"), *raster::renderText("Ticket", kSongti, 56, true, false)));
    EXPECT_TRUE(same(g.at("under"), *raster::renderText("Ticket", kSongti, 56, false, true)));
    EXPECT_TRUE(same(g.at("up"), raster::rotate90(*plain)));
    EXPECT_TRUE(same(g.at("upside"), raster::rotate90(raster::rotate90(*plain))));
    EXPECT_TRUE(same(g.at("down"), raster::rotate270(*plain)));
    // Slanted: a quarter of the height wider, each row moved right by its share of that, the
    // foot row not at all.
    const Bitmap& italic = g.at("italic");
    const int h = plain->height;
    ASSERT_EQ(italic.width, plain->width + h / 4);
    ASSERT_EQ(italic.height, h);
    // Equal black counts show that the slant only moves pixels and neither adds nor drops any.
    EXPECT_EQ(std::count(italic.black.begin(), italic.black.end(), true),
              std::count(plain->black.begin(), plain->black.end(), true));
    for (int y = 0; y < h; ++y) {
        // As an example, with h = 56 the top row moves 14 * 55 / 55 = 14, row 28 moves 14 * 27 /
        // 55 = 6, and row 55 does not move.
        const int shift = h / 4 * (h - 1 - y) / (h - 1);
        for (int x = 0; x < plain->width; ++x) {
            ASSERT_EQ(italic.at(x + shift, y), plain->at(x, y)) << x << "," << y;
        }
    }
    // Struck out: the middle row black from end to end, the rest as drawn.
    const Bitmap& strike = g.at("strike");
    ASSERT_EQ(strike.width, plain->width);
    for (int x = 0; x < strike.width; ++x) {
        EXPECT_TRUE(strike.at(x, h / 2)) << x;
        // Row 10 is taken to lie outside the strike line, so it must match the plain render.
        EXPECT_EQ(strike.at(x, 10), plain->at(x, 10)) << x;
    }
}

TEST(Winppla, ListingAndItsBuffersAreCut) {
    // An attached printer would appear in the listing and change every count checked below.
    if (!printport::usbPrinters("Argox").empty()) {
        GTEST_SKIP() << "an Argox printer is attached to this machine";
    }
    // With no output set, the listing is empty: the buffer length is 0 and device 1 does not
    // exist.
    A_SetOutput(nullptr);
    EXPECT_EQ(A_GetUSBBufferLen(), 0);
    char name[8] = "x";
    char path[8] = "x";
    int nameLen = sizeof name;
    int pathLen = sizeof path;
    EXPECT_NE(A_GetUSBDeviceInfo(1, name, &nameLen, path, &pathLen), 0);

    // This target is 212 characters long, which is longer than the enumeration buffer may receive.
    const std::string target = "/dev/usb/lp-" + std::string(200, 'x');
    A_SetOutput(target.c_str());
    const int len = A_GetUSBBufferLen();
    EXPECT_GT(len, 0);
    char buf[256];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(A_EnumUSB(buf), 0);
    EXPECT_EQ(std::strlen(buf), static_cast<std::size_t>(len));
    // strlen equals the reported length and byte 128 is untouched, so at most 128 bytes, including
    // the terminator, are written.
    EXPECT_EQ(buf[128], '#'); // never past the 128 bytes

    nameLen = 4;
    pathLen = 6;
    std::memset(path, '#', sizeof path);
    // Lengths are buffer sizes on entry and copied characters on exit. A size of 4 yields 3
    // characters and a size of 6 yields 5, and nothing is written past the given size.
    ASSERT_EQ(A_GetUSBDeviceInfo(1, name, &nameLen, path, &pathLen), 0);
    EXPECT_EQ(nameLen, 3);
    EXPECT_EQ(std::strlen(name), 3U);
    EXPECT_EQ(std::string(path), target.substr(0, 5));
    EXPECT_EQ(pathLen, 5);
    EXPECT_EQ(path[6], '#');

    int zero = 0;
    pathLen = sizeof path;
    // Only device 1 exists. Null buffers, null lengths and a zero buffer size are all refused.
    EXPECT_NE(A_GetUSBDeviceInfo(0, name, &nameLen, path, &pathLen), 0);
    EXPECT_NE(A_GetUSBDeviceInfo(2, name, &nameLen, path, &pathLen), 0);
    EXPECT_NE(A_GetUSBDeviceInfo(1, nullptr, &nameLen, path, &pathLen), 0);
    EXPECT_NE(A_GetUSBDeviceInfo(1, name, &nameLen, path, nullptr), 0);
    EXPECT_NE(A_GetUSBDeviceInfo(1, name, &zero, path, &pathLen), 0);
    EXPECT_NE(A_EnumUSB(nullptr), 0);
    A_SetOutput(nullptr);
}

TEST(Winppla, BadCallsAndOutputsFailClearly) {
    useProjectFonts();
    TempDir dir;
    test::writeFile(dir.file("text.bmp"), "not a picture");
    test::writeFile(dir.file("code.bmp"), raster::bmpBytes(codePicture()));
    // Closing first guarantees that no job is left open from an earlier test. Its result is
    // ignored.
    A_ClosePrn();

    // Nothing open: every job call refuses, A_Print_Out with its print error.
    EXPECT_NE(A_Print_Out(1, 1, 1, 1), 0);
    EXPECT_EQ(A_Set_Unit('n'), A_ERR_ORDER);
    EXPECT_EQ(A_WriteData(1, "x", 1), A_ERR_ORDER);
    EXPECT_EQ(A_Prn_Text_TrueType(0, 0, 20, kSongti, 1, 400, 0, 0, 0, "AA", "x", 1), A_ERR_ORDER);
    EXPECT_EQ(A_ClosePrn(), A_ERR_ORDER);

    // Outputs that cannot be opened.
    EXPECT_GT(A_CreatePrn(0, dir.file("missing/label.prn").c_str()), 0);
    EXPECT_GT(A_CreatePrn(0, dir.path().c_str()), 0); // a folder
    EXPECT_GT(A_CreatePrn(0, nullptr), 0);
    EXPECT_GT(A_CreatePrn(7, dir.file("label.prn").c_str()), 0);
    EXPECT_GT(A_CreatePrn(13, "/dev/usb/lp0"), 0);
    EXPECT_GT(A_CreatePrn(12, "127.0.0.1:1"), 0); // nothing listens on port 1
    // A printer unplugged since it was listed: no file is made in its place.
    const std::string unplugged = "/dev/devctl-unplugged-lp" + std::to_string(getpid());
    EXPECT_GT(A_CreatePrn(12, unplugged.c_str()), 0);
    // The failed create leaves no job open, so the next print is refused.
    EXPECT_EQ(test::entrySnapshot(unplugged), "missing");
    EXPECT_NE(A_Print_Out(1, 1, 1, 1), 0);

    // From here on a job is open, so these refusals test the arguments rather than the call order.
    ASSERT_EQ(A_CreatePrn(0, dir.file("label.prn").c_str()), 0);
    EXPECT_NE(A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'B', "p", dir.file("text.bmp").c_str()),
              0);
    EXPECT_NE(A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'B', "p", dir.file("none.bmp").c_str()),
              0);
    const std::string longName(17, 'n');
    const std::string codePath = dir.file("code.bmp");
    const char* code = codePath.c_str();
    struct {
        int result;
        const char* what;
    } bad[] = {
        {A_Get_Graphic_ColorBMPEx(0, 0, 100000, 100000, 0, 1, 'B', "p", code), "huge"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'B', longName.c_str(), code), "long name"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'B', "a b", code), "space in name"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 4, 1, 'B', "p", code), "rotation"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 9, 'B', "p", code), "module"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'P', "p", code), "format"},
        {A_Get_Graphic_ColorBMPEx(-1, 0, 0, 0, 0, 1, 'B', "p", code), "negative x"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'B', nullptr, code), "no name"},
        {A_Get_Graphic_ColorBMPEx(0, 0, 0, 0, 0, 1, 'B', "p", nullptr), "no file"},
        {A_Prn_Text_TrueType(0, 0, 0, kSongti, 1, 400, 0, 0, 0, "AA", "x", 1), "size"},
        {A_Prn_Text_TrueType(0, 0, 20, kSongti, 5, 400, 0, 0, 0, "AA", "x", 1), "spin"},
        {A_Prn_Text_TrueType(0, 0, 20, nullptr, 1, 400, 0, 0, 0, "AA", "x", 1), "no face"},
        {A_Prn_Text_TrueType(0, 0, 20, kSongti, 1, 400, 0, 0, 0, "AA", nullptr, 1), "no text"},
        {A_Set_Unit('x'), "unit"},
        {A_Set_Darkness(31), "heat"},
        {A_Set_Syssetting(-1, 0, 0, 0, 0), "setting"},
        {A_Del_Graphic(1, nullptr), "no graphic"},
        {A_Del_Graphic(0, "*"), "no module"},
        {A_WriteData(0, nullptr, 3), "no bytes"},
        {A_WriteData(0, "x", -1), "negative length"},
        {A_Print_Out(0, 1, 1, 1), "dot width"},
        {A_Print_Out(1, 1, 10000, 1), "copies"},
        {A_Print_Out(1, 1, 1, 0), "amount"},
    };
    for (const auto& b : bad) {
        EXPECT_NE(b.result, 0) << b.what;
    }
    // In metric units 10000 tenths of a millimetre no longer fit the record.
    ASSERT_EQ(A_Set_Unit('m'), 0);
    // X 9999 is the largest accepted here. This single successful call is the only graphic the job
    // ends up holding.
    EXPECT_NE(A_Get_Graphic_ColorBMPEx(10000, 0, 0, 0, 0, 1, 'B', "p", code), 0);
    ASSERT_EQ(A_Get_Graphic_ColorBMPEx(9999, 0, 0, 0, 0, 1, 'B', "p", code), 0);
    // Once a metric record exists, the unit can no longer change.
    EXPECT_EQ(A_Set_Unit('n'), A_ERR_ORDER); // the label has a record in 0.1 mm
    // None of the refused calls left anything in the job.
    ASSERT_EQ(A_Print_Out(1, 1, 1, 1), 0);
    EXPECT_EQ(A_ClosePrn(), 0);
    Parser p;
    const auto events = p.feed(test::readFile(dir.file("label.prn")));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].label.graphics.size(), 1U);
    // No stray lines show that no refused call wrote partial commands.
    EXPECT_EQ(p.unknownLines(), 0);
}

TEST(Winppla, PrinterThatGoesAwayFailsThePrint) {
    Listener printer;
    // CreatePrn connects here, which is why acceptAndReset can be called right after it.
    ASSERT_EQ(A_CreatePrn(13, printer.target().c_str()), 0);
    ASSERT_EQ(A_Set_Unit('n'), 0);
    printer.acceptAndReset();
    // The first write may still be taken by the system; the reset is known by the next one.
    const int first = A_WriteData(1, "nop\r\n", 5);
    const int print = A_Print_Out(1, 1, 1, 1);
    EXPECT_TRUE(first == A_ERR_PRINT || print == A_ERR_PRINT) << first << " " << print;
    // The failure sticks, and every later print also reports A_ERR_PRINT. Closing still succeeds.
    EXPECT_EQ(A_Print_Out(1, 1, 1, 1), A_ERR_PRINT);
    EXPECT_EQ(A_ClosePrn(), 0);
}

TEST(Ppla, ParserReadsTheJobSplitAnywhere) {
    Bitmap b = Bitmap::blank(9, 3);
    b.set(0, 0);
    b.set(8, 2);
    b.set(4, 1);
    Format f;
    f.unit = Unit::Metric;
    f.dotWidth = 2;
    f.dotHeight = 3;
    f.heat = 12;
    f.amount = 4;
    f.copies = 25;
    // Record fields are y then x in the format's unit. The checks below show 254 tenths of a
    // millimetre becoming y 203 and 100 becoming x 80. The "gone" record points at a deleted
    // graphic and is not placed.
    f.records = {{254, 100, "g1"}, {0, 0, "gone"}, {10, 20, "g1"}};
    // The inch unit command is overridden by the format's metric unit. The label reads back as
    // metric.
    const std::string job = "nop\r\n" + unitCommand(Unit::Inch) + downloadCommand('A', "g1", b) +
                            downloadCommand('A', "gone", b) + deleteCommand('A', "gone") +
                            std::string("\x02IAbbad\rXX\x01junk\r\n") + "\x02" + "Zz\r" +
                            formatCommands(f);
    Parser whole;
    const auto expected = whole.feed(job);
    ASSERT_EQ(expected.size(), 3U);
    ASSERT_EQ(expected[2].kind, Parser::Event::Printed);
    const Label& l = expected[2].label;
    EXPECT_EQ(l.unit, Unit::Metric);
    EXPECT_EQ(l.dotWidth, 2);
    EXPECT_EQ(l.dotHeight, 3);
    EXPECT_EQ(l.heat, 12);
    EXPECT_EQ(l.amount, 4);
    EXPECT_EQ(l.copies, 25);
    // G1 appears twice, at two positions. The second, (10, 20), becomes x 16 and y 8.
    ASSERT_EQ(l.graphics.size(), 2U); // "gone" was deleted
    EXPECT_EQ(l.graphics[0].x, 80);
    EXPECT_EQ(l.graphics[0].y, 203);
    EXPECT_TRUE(same(l.graphics[0].bitmap, b));
    EXPECT_EQ(l.graphics[1].x, 16);
    EXPECT_EQ(l.graphics[1].y, 8);
    // nop, the download without a BMP, the line of its data, <STX>Zz, the record of "gone".
    EXPECT_EQ(whole.unknownLines(), 5);

    // Cuts include 0 and the full size, so one feed is always empty. The parser must keep a
    // partial line or a partial BMP between feeds and yield the same events and counts.
    for (std::size_t cut = 0; cut <= job.size(); ++cut) {
        Parser p;
        auto events = p.feed(job.substr(0, cut));
        const auto rest = p.feed(job.substr(cut));
        events.insert(events.end(), rest.begin(), rest.end());
        ASSERT_EQ(events.size(), expected.size()) << cut;
        EXPECT_EQ(events[0].name, "g1");
        EXPECT_EQ(events[1].name, "gone");
        const Label& got = events[2].label;
        ASSERT_EQ(got.graphics.size(), 2U) << cut;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(got.graphics[i].x, l.graphics[i].x) << cut;
            EXPECT_EQ(got.graphics[i].y, l.graphics[i].y) << cut;
            EXPECT_TRUE(same(got.graphics[i].bitmap, l.graphics[i].bitmap)) << cut;
        }
        EXPECT_EQ(got.copies, 25) << cut;
        EXPECT_EQ(p.unknownLines(), whole.unknownLines()) << cut;
    }
}

} // namespace
} // namespace devctl::ppla
