// The pictures, device IDs and outputs the printer libraries share.

#include "libs/printer_common/port.h"
#include "libs/printer_common/raster.h"
#include "support/loopback_listener.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace devctl {
namespace {

using raster::Bitmap;

// An L of three pixels in a 3 × 2 picture: (0,0), (0,1), (1,1).
Bitmap ell() {
    Bitmap b = Bitmap::blank(3, 2);
    b.set(0, 0);
    b.set(0, 1);
    b.set(1, 1);
    return b;
}

std::vector<std::pair<int, int>> pixels(const Bitmap& b) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if (b.at(x, y)) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

TEST(Raster, TurnsScalesAndWritesBmp) {
    using P = std::vector<std::pair<int, int>>;
    // Clockwise: the left column becomes the top row, read right to left.
    const Bitmap cw = raster::rotate270(ell());
    EXPECT_EQ(cw.width, 2);
    EXPECT_EQ(cw.height, 3);
    EXPECT_EQ(pixels(cw), (P{{0, 0}, {1, 0}, {0, 1}}));
    // Counter-clockwise and clockwise undo each other.
    EXPECT_EQ(pixels(raster::rotate90(cw)), pixels(ell()));
    // Twice the size: each pixel a 2 × 2 block.
    const Bitmap big = raster::scaled(ell(), 6, 4);
    EXPECT_EQ(pixels(big).size(), 12U);
    EXPECT_TRUE(big.at(0, 0) && big.at(1, 1) && big.at(3, 3) && !big.at(4, 3) && !big.at(2, 0));
    // A BMP file reads back as the same picture, rows padded to 4 bytes.
    Bitmap wide = Bitmap::blank(37, 5);
    wide.set(36, 4);
    wide.set(0, 0);
    const std::string bytes = raster::bmpBytes(wide);
    EXPECT_EQ(bytes.size(), 62U + 8U * 5U);
    const auto back = raster::readBmp(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(pixels(*back), pixels(wide));
}

TEST(DeviceId, MakerAndModel) {
    struct Case {
        const char* id;
        const char* maker;
        const char* model;
    };
    const Case cases[] = {
        {"MFG:Argox;MDL:OS-214 plus;CMD:PPLA;", "Argox", "OS-214 plus"},
        {"MANUFACTURER:SNBC;MODEL:BTP-L525;", "SNBC", "BTP-L525"},
        {"CLS:PRINTER;mdl:X;MFG:Y", "Y", "X"}, // any order and case, no final ';'
        {"MFG;MDL:;", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const printport::DeviceId id = printport::parseDeviceId(c.id);
        EXPECT_EQ(id.maker, c.maker) << c.id;
        EXPECT_EQ(id.model, c.model) << c.id;
    }
}

TEST(Port, TargetsAndAnswers) {
    EXPECT_TRUE(printport::isTcp("192.168.0.52:9100"));
    EXPECT_TRUE(printport::isTcp("printer.local:9100"));
    EXPECT_FALSE(printport::isTcp("/dev/usb/lp0"));
    EXPECT_FALSE(printport::isTcp("./labels:1.prn"));

    const test::LoopbackListener listener = test::listenOnLoopback(1);
    ASSERT_GE(listener.fd, 0);
    const int server = listener.fd;
    // The printer reads one request and answers in two pieces.
    std::string request;
    std::thread printer([&] {
        const int c = accept(server, nullptr, nullptr);
        char buf[16];
        const ssize_t n = read(c, buf, sizeof buf);
        request.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        write(c, "0", 1);
        write(c, "7\r\nrest", 7);
        close(c);
    });
    printport::Port port;
    ASSERT_TRUE(port.open(listener.address()));
    EXPECT_TRUE(port.write("^ee\n"));
    EXPECT_EQ(port.readLine(5000), "07");
    printer.join();
    EXPECT_EQ(request, "^ee\n");
    // The printer has gone: no answer, and writing fails once the peer's close is known.
    EXPECT_EQ(port.readLine(50), "");
    close(server);

    // A file is appended to, or emptied first.
    test::TempDir dir;
    const std::string file = dir.file("out");
    for (const bool truncate : {false, false, true}) {
        ASSERT_TRUE(port.open(file, truncate));
        EXPECT_TRUE(port.write("ab"));
        EXPECT_EQ(port.readLine(0), ""); // a file never answers
    }
    port.close();
    EXPECT_EQ(test::readFile(file), "ab");
    EXPECT_FALSE(port.open(dir.file("missing/out")));
    // An unplugged printer device is not replaced by a plain file.
    const std::string gone = "/dev/devctl-unplugged-lp" + std::to_string(getpid());
    EXPECT_FALSE(port.open(gone));
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_FALSE(port.write("x"));
}

// Cutting a picture to a 10 × 6 label: what lies off the label goes, the rest keeps its place.
TEST(Raster, PicturesAreCutToTheLabel) {
    struct Case {
        int x, y;
        std::optional<std::vector<std::pair<int, int>>> kept; // label positions of black pixels
    };
    const Case cases[] = {
        {2, 1, {{{2, 1}, {2, 2}, {3, 2}}}}, // inside: as it is
        {-1, 1, {{{0, 2}}}},                // past the left edge
        {2, -1, {{{2, 0}, {3, 0}}}},        // past the top edge
        {9, 5, {{{9, 5}}}},                 // past the right and bottom edges
        {10, 0, std::nullopt},              // wholly off the label
        {0, -2, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto g = raster::clippedToLabel({c.x, c.y, ell()}, 10, 6);
        ASSERT_EQ(g.has_value(), c.kept.has_value()) << c.x << "," << c.y;
        if (!g) {
            continue;
        }
        EXPECT_GE(g->x, 0);
        EXPECT_GE(g->y, 0);
        EXPECT_LE(g->x + g->bitmap.width, 10);
        EXPECT_LE(g->y + g->bitmap.height, 6);
        std::vector<std::pair<int, int>> onLabel;
        for (const auto& [x, y] : pixels(g->bitmap)) {
            onLabel.emplace_back(g->x + x, g->y + y);
        }
        EXPECT_EQ(onLabel, *c.kept) << c.x << "," << c.y;
    }
}

// Runs `work` on a thread of its own and waits up to 20 s for it; a hung call is reported and
// ended by `unblock`, so a regression fails instead of hanging the test.
bool endsInTime(const std::function<void()>& work, const std::function<void()>& unblock) {
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    std::thread t(std::move(task));
    const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        unblock();
    }
    t.join();
    return ended;
}

// A printer that stops reading holds a write only for the stall limit: a TCP printer whose
// peer never reads, and a device file (a pipe here) nobody empties.
TEST(Port, AWriteToAPrinterThatStoppedReadingGivesUp) {
    const std::string label(8 << 20, 'x'); // more than any socket or pipe buffer holds
    const test::LoopbackListener server = test::listenOnLoopback(1);
    ASSERT_GE(server.fd, 0);
    printport::Port tcp;
    ASSERT_TRUE(tcp.open(server.address()));
    const int peer = accept(server.fd, nullptr, nullptr);
    bool written = true;
    EXPECT_TRUE(
        endsInTime([&] { written = tcp.write(label); }, [&] { shutdown(peer, SHUT_RDWR); }));
    EXPECT_FALSE(written);
    close(peer);
    close(server.fd);

    test::TempDir dir;
    const std::string device = dir.file("lp0");
    ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    const int reader = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    printport::Port file;
    ASSERT_TRUE(file.open(device));
    written = true;
    EXPECT_TRUE(endsInTime([&] { written = file.write(label); },
                           [&] {
                               char buf[65536];
                               while (read(reader, buf, sizeof buf) > 0) {
                               }
                           }));
    EXPECT_FALSE(written);
    close(reader);
}

// A printer that never takes the connection (its accept queue is full) is given up within the
// connect limit, and the port stays closed.
TEST(Port, APrinterThatNeverAcceptsIsNotOpened) {
    const test::UnreachablePrinter printer;
    ASSERT_TRUE(printer.full());
    printport::Port port;
    EXPECT_FALSE(port.open(printer.address(), false, 100));
    EXPECT_FALSE(port.isOpen());
}

} // namespace
} // namespace devctl
