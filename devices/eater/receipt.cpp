/*
 * Prints the deposit receipt on the page printer. It fills in the default note, writes the receipt
 * number as a QR code image file and opens the chosen printer. It then draws an optional logo, the
 * header and count lines, the code picture and the note lines, and closes the page. Text positions
 * are in millimetres from a top that moves down when a logo is drawn. The code picture is placed
 * in device dots from the printer's resolution. A failure to open or close the page goes to the
 * debug view and the error log and returns false.
 */
#include "receipt.h"

#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "devices/printer/code_image.h"
#include "devices/printer/layouts.h"
#include "devices/printer/ticket.h"

#include <algorithm>
#include <filesystem>

namespace devctl::eater {

namespace {

// The receipt's code: QR version 4, 5 pixels a module.
constexpr int kCodeVersion = 4;
constexpr int kCodeModule = 5;
// The logo's rectangle in device pixels.
constexpr int kLogoLeft = 4;
constexpr int kLogoRight = 364;
constexpr int kLogoBottom = 128;
// The receipt's lines in millimetres, below the logo when there is one.
constexpr double kBelowLogo = 20;
constexpr double kCodeX = 8;
constexpr double kCodeY = 30;
constexpr double kNumberYWithCode = 50;
constexpr double kNoteStep = 4;

bool exists(const std::string& path) {
    // The error_code form reports a failed check as absent instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string trim(const std::string& s) {
    // Only spaces are trimmed; a line of spaces alone gives an empty text.
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// logo.bmp, else logo.jpg, stretched into the logo's rectangle; whether one was drawn.
bool drawLogo(ReceiptEnv& env) {
    // logo.bmp wins when both files exist.
    for (const char* name : {"/logo.bmp", "/logo.jpg"}) {
        const std::string path = env.programDir + name;
        if (exists(path)) {
            env.page->drawPicture(path, kLogoLeft, 0, kLogoRight, kLogoBottom);
            return true;
        }
    }
    return false;
}

void receiptError(ReceiptEnv& env, const std::string& error) {
    env.log.addDebug("PrintTicket" + error);
    env.log.writeLog(kLogError, "PrintTicket" + error);
}

// The receipt printer's index in the installed list; -1 (the default printer) when none is
// chosen or it is no longer installed.
int receiptPrinter(const ReceiptEnv& env) {
    // With no name set, the default printer is used without asking the page for its printer list.
    if (env.settings.billPrinterName.empty()) {
        return -1;
    }
    const std::vector<std::string> names = env.page->printers();
    const auto it = std::find(names.begin(), names.end(), env.settings.billPrinterName);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// The pieces of a note between its CR LF pairs.
std::vector<std::string> noteLines(const std::string& note) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        // Each CR LF ends a piece: "a\r\nb\r\n" gives "a", "b" and an empty last piece, and an
        // empty note gives one empty line.
        const std::size_t at = note.find("\r\n", from);
        lines.push_back(note.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return lines;
        }
        from = at + 2;
    }
}

} // namespace

std::string defaultReceiptNote() {
    return LangText(
        "备注:\r\n1.持本收据到前台兑换礼品,\r\n  或存入会员卡中.\r\n2.请保管好此收据,遗失不补.");
}

int receiptCodeSide(int dpiX) {
    struct Class {
        int upToDpi;
        int side;
    };
    static constexpr Class kClasses[] = {{208, 168}, {300, 256}, {400, 384}, {600, 512}};
    // The first class whose limit is at or above the horizontal resolution wins: 203 dpi gives 168
    // dots, 300 gives 256, and anything over 600 gives 768.
    for (const Class& c : kClasses) {
        if (dpiX <= c.upToDpi) {
            return c.side;
        }
    }
    return 768;
}

bool PrintDepositReceipt(ReceiptEnv& env, ReceiptData& data) {
    if (env.page == nullptr) {
        receiptError(env, " no page printer in this program");
        return false;
    }
    // The default note is stored into the receipt data, so it stays set for later prints of the
    // same receipt.
    if (data.receiptNote.empty()) {
        data.receiptNote = defaultReceiptNote();
    }
    // The number comes from the service: its file name cannot leave the code image folder.
    const std::string image = printer::codeImagePath(env.programDir, data.receiptNumber);
    printer::makeCodeImageDir(env.programDir);
    // A failed image is only logged and the receipt still prints; the code picture is left out
    // when no file exists.
    if (!printer::MakeCodeImage(image, data.receiptNumber, kCodeVersion, kCodeModule)) {
        env.log.writeLog(kLogError, "MakeCodeImage " + image + " cannot be written");
    }
    printer::PagePrinter& p = *env.page;
    // Nothing is drawn when the printer cannot be opened; the logged error text comes from the
    // page printer.
    if (!p.begin(receiptPrinter(env), printer::Orientation::Portrait)) {
        receiptError(env, p.error());
        return false;
    }
    // With a logo, every line moves 20 mm down.
    const double y0 = drawLogo(env) ? kBelowLogo : 0;
    const std::string face = printer::songTi();
    const auto text = [&](const std::string& line, int size, double y) {
        p.PrintTextMM(line, face, size, 0, y, true);
    };
    text(trim(LangText("  自助存票收据")), 14, y0);
    text(LangText("门店名称: ") + data.shopName, 9, y0 + 8);
    text(LangText("存票机号:") + data.deviceName, 9, y0 + 12);
    text(LangText("打印时间: ") + data.receiptTime, 9, y0 + 16);
    text(LangText("奖票有效期: ") + printer::firstBytes(data.receiptValid, 10), 9, y0 + 20);
    text(LangText(" 票数  ") + data.ticketCount, 14, y0 + 24);
    double y = y0 + kCodeY;
    // The code is drawn only when its image file exists. The number line then moves from y0 + 30
    // mm to y0 + 50 mm to clear the picture.
    if (exists(image)) {
        const printer::Resolution dpi = p.resolution();
        const int side = receiptCodeSide(dpi.x);
        // Millimetres become dots on each axis, using that axis's own resolution.
        const int left = printer::mmToDots(kCodeX, dpi.x);
        const int top = printer::mmToDots(y0 + kCodeY, dpi.y);
        p.drawPicture(image, left, top, left + side, top + side);
        y = y0 + kNumberYWithCode;
    }
    text("  " + data.receiptNumber, 8, y);
    for (const std::string& line : noteLines(data.receiptNote)) {
        // Each note line sits 4 mm below the previous one, and the first sits 4 mm under the
        // number.
        y += kNoteStep;
        text(line, 9, y);
    }
    // A failed end is logged like a failed begin and returns false.
    if (!p.end()) {
        receiptError(env, p.error());
        return false;
    }
    return true;
}

} // namespace devctl::eater
