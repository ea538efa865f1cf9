#include "layouts.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/printer/code_image.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace devctl::printer {

namespace {

// Label printer paper: 832 dots wide, 1216 long, black-mark sensing, density 8, speed 6.
constexpr int kLabelWidth = 832;
constexpr int kLabelLength = 1216;
// Row values cut short on the label so they clear the code image.
constexpr std::size_t kShortRowBytes = 17;
// The wristband printer's port: the printer found by its model name.
constexpr int kWristbandPortKind = 3;

std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string withoutFirstColon(std::string s) {
    if (const auto p = s.find(':'); p != std::string::npos) {
        s.erase(p, 1);
    }
    return s;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Path, folder, image: the code image of a ticket, before anything is printed. An image that
// cannot be written abandons the ticket.
std::optional<std::string> codeImage(LayoutEnv& env, const std::string& number,
                                     const std::string& content, int version, int moduleSize) {
    const std::string path = codeImagePath(env.programDir, number);
    makeCodeImageDir(env.programDir);
    if (!MakeCodeImage(path, content, version, moduleSize)) {
        env.log.writeLog(1, "MakeCodeImage " + path + " cannot be written");
        return std::nullopt;
    }
    return path;
}

void pageError(LayoutEnv& env, const std::string& error) {
    env.log.addDebug("PrintTicket" + error);
    env.log.writeLog(1, "PrintTicket" + error);
}

// Begins a page document; false (logged) when the printer refuses.
bool beginPage(LayoutEnv& env, int printerIndex, Orientation o) {
    if (env.page == nullptr) {
        pageError(env, " no page printer in this program");
        return false;
    }
    if (!env.page->begin(printerIndex, o)) {
        pageError(env, env.page->error());
        return false;
    }
    return true;
}

bool endPage(LayoutEnv& env) {
    if (!env.page->end()) {
        pageError(env, env.page->error());
        return false;
    }
    return true;
}

// The logo of the receipt ticket: logo.bmp, else logo.jpg, stretched into 4,0 - 364,128 device
// pixels. Returns whether one was drawn.
bool drawLogo(LayoutEnv& env) {
    for (const char* name : {"/logo.bmp", "/logo.jpg"}) {
        const std::string path = env.programDir + name;
        if (exists(path)) {
            env.page->drawPicture(path, 4, 0, 364, 128);
            return true;
        }
    }
    return false;
}

LocalTime now(const LayoutEnv& env) {
    return toLocalTime(env.clock.localMs());
}

std::string today(const LayoutEnv& env) {
    const LocalTime t = now(env);
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.year, t.month, t.day);
    return b;
}

} // namespace

std::string songTi() {
    return gbk("宋体");
}

std::string heiTi() {
    return gbk("黑体");
}

std::optional<std::uint32_t> readLabelStatus(LabelPrinterLib& lk) {
    if (lk.LK_Open_USB() != 0) {
        return std::nullopt;
    }
    std::uint32_t status = 0;
    lk.LK_ReadStatus(status);
    lk.LK_Close_USB();
    return status;
}

void applyLabelStatus(DeviceStatuses& statuses, const std::optional<std::uint32_t>& word,
                      int& checkMode) {
    statuses.printer = -1;
    if (word) {
        statuses.printer = (*word & 0x02) != 0 ? 1 : 0;
        checkMode = 0;
    }
}

bool PrintLBK(LayoutEnv& env, const std::string& title, const std::string& number,
              const std::string& imagePath, const Rows& rows, int textShift, int imageShift,
              int orientation) {
    LabelPrinterLib& lk = env.label;
    if (lk.LK_Open_USB() != 0) {
        return false;
    }
    if (lk.LK_SetupPrinter(kLabelWidth, kLabelLength, 1, 8, 6, orientation, 1, 1) != 0) {
        lk.LK_Close_USB();
        return false;
    }
    std::uint32_t status = 0;
    lk.LK_ReadStatus(status);
    env.statuses.printer = status == 0 || status == 0x4000 ? 0 : 1;

    const int px = env.settings.printX;
    const int py = env.settings.printY;
    const bool forward = orientation == 0;
    const int y0 = (forward ? 446 : 696) + py;
    const int y1 = y0 - 20;
    const int t = textShift;
    auto text = [&lk](int x, int y, int height, const std::string& face, const std::string& s) {
        lk.LK_PrintWindowsFont(x, y, 90, height, 0, 0, face, s);
    };
    text(220 + px, y0 + t, 48, heiTi(), title);
    if (!number.empty()) {
        text(300 + px, y1 + t, 30, heiTi(), gbk("票号: ") + lastBytes(number, 8));
    }
    int x = 300 + px;
    int printed = 0;
    for (std::size_t k = 1; k < kRowCount && !rows[k].flag.empty(); ++k) {
        const Row& r = rows[k];
        x += r.flag == "1" ? 45 : r.flag == "0" ? 20 : 0;
        if (r.label.empty() && r.value.empty()) {
            continue;
        }
        const std::string value = k <= 3 ? firstBytes(r.value, kShortRowBytes) : r.value;
        const int labelBytes = static_cast<int>(r.label.size());
        text(x, y1 + t, 30, heiTi(), r.label);
        text(x, y1 - 15 * labelBytes - 10 + t, 30, songTi(), value);
        ++printed;
    }
    if (printed < 8 || imagePath.empty()) {
        const LocalTime n = now(env);
        const std::string stamp = two(n.year) + "-" + two(n.month) + "-" + two(n.day) + " " +
                                  two(n.hour) + ":" + two(n.minute) + ":" + two(n.second);
        text(600 + px, y1 + t, 24, songTi(), gbk("打印 ") + stamp);
    }
    if (!imagePath.empty()) {
        lk.LK_DrawBMP(280 + px, imageShift + (forward ? 40 : 290), imagePath);
    }
    // The library answers for the whole label: a connection that dropped loses it.
    const int answer = lk.LK_StartPrint();
    lk.LK_Close_USB();
    if (answer != 0) {
        env.log.writeLog(1, "PrintLBK LK_StartPrint " + std::to_string(answer));
        return false;
    }
    return true;
}

bool printForwardTicket(LayoutEnv& env, const Ticket& t) {
    const std::optional<std::string> image = codeImage(env, t.number, t.url, 4, 4);
    if (!image) {
        return false;
    }
    const int shift = 8 * env.settings.printY;
    const int orientation = env.settings.codeLeft == 1 ? 0 : 1;
    return PrintLBK(env, t.sitename, t.number, *image, labelTicketRows(t), shift, shift,
                    orientation);
}

bool OpenBPLA(LayoutEnv& env) {
    // The vendor's trace file, with its backslashes doubled as the library takes it.
    static const std::string kTraceFile = "D:\\\\tmp\\\\BPLADLLDemo.dat";
    int& handle = *env.wristbandHandle;
    if (handle <= 0) {
        handle = env.wristband->Comm_OpenPort(kWristbandPortKind, "BTP-L525", kTraceFile);
    }
    return handle >= 0;
}

BplaResult PrintBPLA(LayoutEnv& env, const Rows& rows, const std::string& imagePath) {
    if (env.wristband == nullptr || env.wristbandHandle == nullptr || !OpenBPLA(env)) {
        return {};
    }
    WristbandPrinterLib& lib = *env.wristband;
    const int h = *env.wristbandHandle;
    auto failed = [](const std::string& what, int answer) {
        return BplaResult{false, "Error: " + what + std::to_string(answer)};
    };
    if (const int a = lib.Set_BasePara(h, {0, 0, 3, 2, 1, 0, 0}); a != 0) {
        return failed("Set base parameter error ", a);
    }
    if (const int a = lib.Set_PaperLength(h, 800); a != 0) {
        return failed("Set paper length error ", a);
    }
    if (lib.Set_OutPosition(h, 112) != 0) {
        return {false, "Error: Set out position error"};
    }
    if (const int a = lib.Prt_EnterLabelMode(h, 0, 1000, 0, 0, 0, 20); a != 0) {
        return failed("Enter label mode error ", a);
    }
    if (const int a = lib.printImage(h, imagePath, 200, 750); a != 0) {
        return failed("Set qr error ", a);
    }
    // Number, name, entry time, valid till.
    const struct {
        std::size_t row;
        int x, y;
    } lines[] = {{1, 220, 210}, {2, 280, 210}, {3, 220, 450}, {4, 280, 450}};
    for (const auto& l : lines) {
        const Row& r = rows[l.row];
        const WristbandText text{r.label + r.value, l.x, l.y, heiTi(), 28, 0, 2, 1, 0, 0};
        if (const int a = lib.printText(h, text); a != 0) {
            return failed("Set TRUETYPE error ", a);
        }
    }
    if (const int a = lib.Prt_EndLabelAndPrint(h, 1, 1, 1); a != 0) {
        return failed("End label mode and print error ", a);
    }
    return {true, "Print OK"};
}

std::string os214FallbackFile(const std::string& programDir) {
    return programDir + "/VEVidavo/OS214_PPLA_log.Prn";
}

bool printReceiptTicket(LayoutEnv& env, const Ticket& t) {
    const std::optional<std::string> image = codeImage(env, t.number, t.url, 4, 5);
    if (!image || !beginPage(env, -1, Orientation::Portrait)) {
        return false;
    }
    PagePrinter& p = *env.page;
    const double y0 = drawLogo(env) ? 20 : 0;
    const std::string face = songTi();
    p.PrintTextMM(trim(t.sitename), face, 16, 0, y0, false);
    const Rows rows = receiptRows(t);
    for (int k = 0; k <= 6; ++k) {
        const Row& r = rows[static_cast<std::size_t>(k)];
        p.PrintTextMM(r.label + r.value, face, 10, 0, y0 + 4 * (k + 1), true);
    }
    if (exists(*image)) {
        const Resolution dpi = p.resolution();
        const int left = mmToDots(8, dpi.x);
        const int top = mmToDots(y0 + 32, dpi.y);
        p.drawPicture(*image, left, top, left + 256, top + 256);
    }
    return endPage(env);
}

bool printSnbcWristband(LayoutEnv& env, const Ticket& t) {
    const std::optional<std::string> image = codeImage(env, t.number, t.url, 4, 3);
    if (!image) {
        return false;
    }
    const LocalTime n = now(env);
    Rows rows =
        wristbandRows(t, two(n.hour) + ":" + two(n.minute) + " " + two(n.day) + "-" + two(n.month));
    // The name line shows the name alone.
    const std::string sep = separatorOf(t.name);
    if (!sep.empty() && rows[2].value.rfind(sep, 0) == 0) {
        rows[2].value.erase(0, sep.size());
    }
    const BplaResult result = PrintBPLA(env, rows, *image);
    if (!result.ok) {
        // A wristband that did not print is not reported as printed.
        env.log.writeLog(1, "PrintBPLA " + (result.message.empty()
                                                ? std::string("the wristband printer did not open")
                                                : result.message));
    }
    return result.ok;
}

bool printOs214Label(LayoutEnv& env, const Ticket& t) {
    const std::optional<std::string> image = codeImage(env, t.number, t.url, 4, 3);
    if (!image) {
        return false;
    }
    if (env.os214 == nullptr) {
        env.log.writeLog(1, "PrintOS214 no label printer library in this program");
        return false;
    }
    Os214PrinterLib& lib = *env.os214;
    int opened = 0;
    std::string target;
    if (lib.A_GetUSBBufferLen() > 0) {
        std::string names;
        std::string name;
        lib.A_EnumUSB(names);
        lib.A_GetUSBDeviceInfo(1, name, target);
        opened = lib.A_CreatePrn(12, target);
    } else {
        target = os214FallbackFile(env.programDir);
        std::error_code ec;
        std::filesystem::create_directory(std::filesystem::path(target).parent_path(), ec);
        opened = lib.A_CreatePrn(0, target);
    }
    if (opened > 0) {
        env.log.writeLog(1, "PrintOS214 A_CreatePrn " + std::to_string(opened) + " " + target);
        return false;
    }
    lib.A_Set_DebugDialog(0);
    lib.A_Set_Unit('n');
    lib.A_Set_Syssetting(1, 0, 0, 0, 0);
    lib.A_Set_Darkness(8);
    lib.A_Del_Graphic(1, "*");
    lib.A_Clear_Memory();
    lib.A_WriteData(0, "nop_middle\r\n");
    lib.A_WriteData(1, "nop_front\r\n");
    const struct {
        const char* name;
        const std::string& field;
        int x, y;
    } texts[] = {{"AA", t.sitename, 20, 60},
                 {"AB", t.number, 160, 90},
                 {"AC", t.name, 360, 90},
                 {"AD", t.validityperiod, 160, 120},
                 {"AE", t.explain, 360, 120}};
    for (const auto& text : texts) {
        lib.A_Prn_Text_TrueType(text.x, text.y, 20, songTi(), 1, 400, 0, 0, 0, text.name,
                                text.field, 1);
    }
    lib.A_Get_Graphic_ColorBMPEx(10, 180, 128, 128, 0, 1, 'B', "bb1", *image);
    const int printed = lib.A_Print_Out(1, 1, 1, 1);
    lib.A_ClosePrn();
    if (printed != 0) {
        // The label did not reach the printer: it is not reported as printed.
        env.log.writeLog(1, "PrintOS214 A_Print_Out " + std::to_string(printed) + " " + target);
        return false;
    }
    return true;
}

bool printContinuousTicket(LayoutEnv& env, const Ticket& t) {
    const std::optional<std::string> image = codeImage(env, t.number, t.url, 4, 5);
    if (!image || !beginPage(env, env.settings.printerIndex, Orientation::Landscape)) {
        return false;
    }
    PagePrinter& p = *env.page;
    const int px = env.settings.printX;
    const int py = env.settings.printY;
    const std::string face = songTi();
    p.PrintTextMM(trim(t.sitename), face, 16, py, px + 28, true);
    p.PrintTextMM(LangText("票号:") + lastBytes(t.url, 8), face, 11, py - 1, px + 36, true);
    const Rows rows = continuousRows(t);
    for (int k = 1; k <= 6; ++k) {
        const Row& r = rows[static_cast<std::size_t>(k)];
        p.PrintTextMM(r.label + r.value, face, 11, py, px + 36 + 5 * k, true);
    }
    if (exists(*image)) {
        const Resolution dpi = p.resolution();
        const int left = mmToDots(8, dpi.x) + 208 + 8 * py;
        const int top = mmToDots(px + 70, dpi.y) - 300 + px;
        p.drawPicture(*image, left, top, left + 160, top + 160);
    }
    return endPage(env);
}

std::vector<std::string> wristbandCategories(const Rows& rows, bool copiesPerAdmission) {
    const std::string& c = rows[5].value;
    const std::string name = withoutFirstColon(rows[2].value);
    const std::string count = withoutFirstColon(c);
    int total = 1;
    if (c != ":0" && c != "0") {
        int v = 0;
        const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), v);
        total = ec == std::errc{} && end == count.data() + count.size() ? v : 1;
    }
    int copies = copiesPerAdmission ? total : 1;
    std::vector<std::string> lines;
    const std::string type = LangText("类别:", "Type:");
    for (; copies > 0; --copies) {
        lines.push_back(total <= 1 ? type + name
                                   : type + std::to_string(copies) + "/" + count + "*" + name);
    }
    return lines;
}

std::string tillDate(const std::string& value, const std::string& today) {
    return value <= today ? value : today;
}

int wristbandCodeSide(int dpiX) {
    return dpiX <= 300 ? 179 : dpiX <= 400 ? 358 : 537;
}

bool printTd2020Wristband(LayoutEnv& env, const Ticket& t) {
    const std::optional<std::string> image = codeImage(env, t.number, t.url, 1, 6);
    if (!image) {
        return false;
    }
    const LocalTime n = now(env);
    const std::string entry =
        two(n.hour) + ":" + two(n.minute) + " " + two(n.day) + "/" + two(n.month);
    const Rows rows = wristbandRows(t, entry);
    const std::string entryLine = rows[3].label + rows[3].value;
    const std::string tillLine = rows[4].label + tillDate(rows[4].value, today(env));
    const std::string numberLine = trim(lastBytes(t.number, 8));
    const int px = env.settings.printX;
    const int py = env.settings.printY;
    const std::string face = songTi();
    bool ok = false;
    for (const std::string& category : wristbandCategories(rows, env.settings.ticketCopy)) {
        if (!beginPage(env, env.settings.printerIndex, Orientation::Landscape)) {
            continue;
        }
        PagePrinter& p = *env.page;
        p.PrintTextMM(entryLine, face, 10, py + 51, px + 1, true);
        p.PrintTextMM(tillLine, face, 10, py + 51, px + 5, true);
        p.PrintTextMM(category, face, 10, py + 51, px + 9, true);
        p.PrintTextMM(numberLine, face, 9, py + 51, px + 13, true);
        if (exists(*image)) {
            const Resolution dpi = p.resolution();
            const int side = wristbandCodeSide(dpi.x);
            const int left = mmToDots(py + 30, dpi.x);
            const int top = mmToDots(-4, dpi.y) + px + 5;
            p.drawPicture(*image, left, top, left + side, top + side);
        }
        env.counters.printerWindowCountdown = 6;
        ok = endPage(env) || ok;
    }
    return ok;
}

int mmToDots(double mm, int dpi) {
    const double scaled = std::nearbyint(mm * dpi * 10000.0 / 25.4);
    return static_cast<int>(std::nearbyint(scaled / 10000.0));
}

} // namespace devctl::printer
