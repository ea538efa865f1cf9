// The wristband printer library: the ZPL codec on its own, then the library's calls as devctl
// makes them, writing a wristband to a file and to a TCP printer on loopback, and what each call
// answers when something is wrong.

#include "core/codec.h"
#include "libs/bpladll/bpladll.h"
#include "libs/bpladll/zpl.h"
#include "support/fontconfig_leaks.h"
#include "support/tempdir.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace devctl {
namespace {

using raster::Bitmap;

const bool kProjectFonts =
    setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 1) == 0;

TEST(Zpl, GraphicsSurviveAnySplitOfTheStream) {
    Bitmap b = Bitmap::blank(13, 3);
    b.set(0, 0);
    b.set(12, 2);
    b.set(7, 1);
    const std::string stream = "~TA112\n~SD03\n^XA\n^MTD^PMN^PR2^MNM^MMT^PON\n^LL800\n"
                               "^LH4,6^LL1000\n" +
                               zpl::graphicField(5, 9, b) + "^XY?\n^8\n^PQ2\n^XZ\n";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        zpl::Parser p;
        auto labels = p.feed(stream.substr(0, cut));
        const auto rest = p.feed(stream.substr(cut));
        labels.insert(labels.end(), rest.begin(), rest.end());
        ASSERT_EQ(labels.size(), 1U) << cut;
        const zpl::Label& l = labels[0];
        EXPECT_EQ(l.tearOff, 112);
        EXPECT_EQ(l.darkness, 3);
        EXPECT_EQ(l.settings, "^MTD^PMN^PR2^MNM^MMT^PON");
        EXPECT_EQ(l.length, 1000); // the label's own length wins over the paper's
        EXPECT_EQ(l.copies, 2);
        ASSERT_EQ(l.graphics.size(), 1U);
        const raster::Graphic& g = l.graphics[0];
        EXPECT_EQ(g.x, 9); // the label home moves every field
        EXPECT_EQ(g.y, 15);
        EXPECT_EQ(g.bitmap.width, 16);
        EXPECT_TRUE(g.bitmap.at(0, 0) && g.bitmap.at(12, 2) && g.bitmap.at(7, 1));
        EXPECT_EQ(std::count(g.bitmap.black.begin(), g.bitmap.black.end(), true), 3);
        EXPECT_EQ(p.unknownCommands(), 2);
    }
}

TEST(Zpl, BrokenGraphicsAreSkipped) {
    const char* broken[] = {
        "^GFA,4,4,2,00FF^FS",     // fewer digits than bytes
        "^GFA,4,4,3,00FF00FF^FS", // rows that do not divide the bytes
        "^GFA,2,2,1,0G0F^FS",     // not hexadecimal
        "^GFB,2,2,1,0F0F^FS",     // binary data is not ours
        "^GFA,-2,2,1,^FS",
    };
    for (const char* g : broken) {
        zpl::Parser p;
        const auto labels = p.feed(std::string("^XA^FO1,1") + g + "^XZ");
        ASSERT_EQ(labels.size(), 1U) << g;
        EXPECT_TRUE(labels[0].graphics.empty()) << g;
        EXPECT_EQ(p.unknownCommands(), 1) << g;
    }
}

// devctl's wristband, call by call, on an open port.
struct Wristband {
    std::string image;
    int handle = 0;
    std::vector<int> answers;

    void print() {
        const BPLA_BasePara para{0, 0, 3, 2, 1, 0, 0};
        answers.push_back(Set_BasePara(handle, &para, sizeof para));
        answers.push_back(Set_PaperLength(handle, 800));
        answers.push_back(Set_OutPosition(handle, 112));
        answers.push_back(Prt_EnterLabelMode(handle, 0, 1000, 0, 0, 0, 20));
        BPLA_Image picture{};
        std::strncpy(picture.path, image.c_str(), sizeof picture.path - 1);
        picture.x = 200;
        picture.y = 750;
        answers.push_back(Prt_LabelPrintSetting(handle, BPLA_IMAGE, &picture, sizeof picture, 0));
        const std::string number = "**00596235";
        BPLA_TrueType text{};
        text.text = number.c_str();
        text.x = 220;
        text.y = 210;
        const std::string face = gbk("黑体");
        std::strncpy(text.face, face.c_str(), sizeof text.face - 1);
        text.height = 28;
        text.direction = 2;
        text.bold = 1;
        answers.push_back(Prt_LabelPrintSetting(handle, BPLA_TRUETYPE, &text, sizeof text, 0));
        answers.push_back(Prt_EndLabelAndPrint(handle, 1, 1, 1));
    }
};

BPLA_Port port() {
    BPLA_Port p{1, -1, {}};
    std::strcpy(p.model, "BTP-L525");
    return p;
}

std::string codeImage(const test::TempDir& dir) {
    Bitmap b = Bitmap::blank(40, 40);
    for (int i = 0; i < 40; ++i) {
        b.set(i, i);
    }
    const std::string path = dir.file("code.bmp");
    std::ofstream(path, std::ios::binary) << raster::bmpBytes(b);
    return path;
}

TEST(Bpladll, WristbandToAFile) {
    test::TempDir dir;
    const std::string file = dir.file("wristband.zpl");
    BPLA_SetOutput(file.c_str());
    const BPLA_Port p = port();
    Wristband w{codeImage(dir), Comm_OpenPort(3, &p, sizeof p, 0, "D:\\\\tmp\\\\x.dat"), {}};
    ASSERT_GE(w.handle, 1);
    w.print();
    EXPECT_EQ(w.answers, std::vector<int>(7, 0));

    zpl::Parser parser;
    const auto labels = parser.feed(test::readFile(file));
    ASSERT_EQ(labels.size(), 1U);
    const zpl::Label& l = labels[0];
    EXPECT_EQ(l.tearOff, 112);
    EXPECT_EQ(l.darkness, 3);
    EXPECT_EQ(l.settings, "^MTD^PMN^PR2^MNM^MMT^PON");
    EXPECT_EQ(l.length, 1000);
    EXPECT_EQ(parser.unknownCommands(), 0);
    ASSERT_EQ(l.graphics.size(), 2U);
    // The picture as it was drawn.
    const raster::Graphic& code = l.graphics[0];
    EXPECT_EQ(code.x, 200);
    EXPECT_EQ(code.y, 750);
    EXPECT_TRUE(code.bitmap.at(0, 0) && code.bitmap.at(39, 39) && !code.bitmap.at(39, 0));
    // The text runs down from its corner: a column as wide as the text is high.
    const raster::Graphic& text = l.graphics[1];
    EXPECT_EQ(text.x, 220);
    EXPECT_EQ(text.y, 210);
    EXPECT_GE(text.bitmap.width, 28);
    EXPECT_LE(text.bitmap.width, 32);
    EXPECT_GT(text.bitmap.height, 100);

    // The next wristband is appended to the file.
    w.answers.clear();
    w.print();
    EXPECT_EQ(zpl::Parser().feed(test::readFile(file)).size(), 2U);
}

// A TCP printer on loopback that keeps what it receives.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    // Accepts connections until one brings data, and reads it to its end.
    std::string received() {
        while (true) {
            const int c = accept(fd, nullptr, nullptr);
            std::string out;
            char buf[4096];
            for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) {
                out.append(buf, static_cast<std::size_t>(n));
            }
            close(c);
            if (!out.empty()) {
                return out;
            }
        }
    }
};

TEST(Bpladll, WristbandToATcpPrinter) {
    test::TempDir dir;
    Listener printer;
    BPLA_SetOutput(printer.target().c_str());
    std::string got;
    std::thread reader([&] { got = printer.received(); });
    const BPLA_Port p = port();
    Wristband w{codeImage(dir), Comm_OpenPort(3, &p, sizeof p, 0, ""), {}};
    w.print();
    reader.join();
    EXPECT_EQ(w.answers, std::vector<int>(7, 0));
    const auto labels = zpl::Parser().feed(got);
    ASSERT_EQ(labels.size(), 1U);
    EXPECT_EQ(labels[0].graphics.size(), 2U);
}

TEST(Bpladll, AnswersWhenSomethingIsWrong) {
    test::TempDir dir;
    BPLA_Port p = port();
    // Nothing listens on port 1, and an output folder that does not exist cannot be opened.
    for (const std::string& target :
         {std::string("127.0.0.1:1"), dir.file("no/such/folder/file")}) {
        BPLA_SetOutput(target.c_str());
        EXPECT_LT(Comm_OpenPort(3, &p, sizeof p, 0, ""), 0) << target;
    }
    const std::string file = dir.file("out.zpl");
    BPLA_SetOutput(file.c_str());
    // Another port kind, a record of another size, no model.
    EXPECT_LT(Comm_OpenPort(1, &p, sizeof p, 0, ""), 0);
    EXPECT_LT(Comm_OpenPort(3, &p, sizeof p - 1, 0, ""), 0);
    EXPECT_LT(Comm_OpenPort(3, nullptr, sizeof p, 0, ""), 0);
    BPLA_Port nameless{1, -1, {}};
    EXPECT_LT(Comm_OpenPort(3, &nameless, sizeof nameless, 0, ""), 0);

    const int h = Comm_OpenPort(3, &p, sizeof p, 0, "");
    ASSERT_GE(h, 1);
    // A handle that was never given, and calls outside a label.
    EXPECT_NE(Set_PaperLength(h + 100, 800), 0);
    EXPECT_NE(Prt_EndLabelAndPrint(h, 1, 1, 1), 0);
    BPLA_Image picture{};
    EXPECT_NE(Prt_LabelPrintSetting(h, BPLA_IMAGE, &picture, sizeof picture, 0), 0);
    ASSERT_EQ(Prt_EnterLabelMode(h, 0, 1000, 0, 0, 0, 20), 0);
    // A picture file that is not a BMP, a record of the wrong size, a text without text.
    std::ofstream(dir.file("not.bmp")) << "not a picture";
    std::strcpy(picture.path, dir.file("not.bmp").c_str());
    EXPECT_NE(Prt_LabelPrintSetting(h, BPLA_IMAGE, &picture, sizeof picture, 0), 0);
    EXPECT_NE(Prt_LabelPrintSetting(h, BPLA_IMAGE, &picture, sizeof picture - 4, 0), 0);
    BPLA_TrueType text{};
    text.height = 28;
    EXPECT_NE(Prt_LabelPrintSetting(h, BPLA_TRUETYPE, &text, sizeof text, 0), 0);
    EXPECT_NE(Prt_LabelPrintSetting(h, 31, &text, sizeof text, 0), 0);
    // The printer goes away between the opening and the print: the print says so.
    std::filesystem::remove_all(dir.path());
    EXPECT_NE(Prt_EndLabelAndPrint(h, 1, 1, 1), 0);
}

} // namespace
} // namespace devctl
