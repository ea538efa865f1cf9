// Time from a cmd 4 reaching the printer module to the printer data being written: formats 0, 2
// and 3 (EPL2, ZPL and PPLA to files through the printer libraries, texts drawn from TrueType
// fonts) and format 4 (Qt PrintSupport into a PDF file). The 300 ms wait before the card mouth
// closes runs on a virtual clock and is not counted.

#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/printer/module.h"
#include "devices/printer/qt/qt_page_printer.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"
#include "tests/support/tempdir.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using namespace devctl;

frontend::Message ticket(int i) {
    frontend::Message m;
    m.set("cmd", 4).set("URL", "33000020596235").set("Number", std::to_string(i));
    m.set("Sitename", gbk("乐途星城--测试门票")).set("Name", gbk("项目:成人票"));
    m.set("TicketType", gbk("票种:次票")).set("Price", gbk("价格:0.01元"));
    m.set("Count", gbk("次数:1")).set("explain", gbk("备注:扫描二维码入场"));
    m.set("validityperiod", gbk("有效期至:2019-10-08"));
    // Received as a text, as from the front-end.
    return *frontend::Message::parse(m.serialize());
}

void printFormat(benchmark::State& state, int format) {
    test::TempDir dir;
    VirtualClock clock;
    Logger log{dir.path(), clock};
    DeviceStatuses statuses;
    StatusLoop loop{statuses};
    Settings settings;
    settings.ticketFormat = format;
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    ModuleEnv env{clock, log, loop, loop.counters(), statuses, settings, frontend, journal, {}};
    env.programDir = dir.path();
    printer::PrinterModule module{env};
    IniFile ini{dir.file("devctl.ini")};
    ini.writeString("LabelPrinter", "Output", dir.file("labels.prn"));
    ini.writeString("WristbandPrinter", "Output", dir.file("wristbands.zpl"));
    ini.writeString("LabelOS214", "Output", dir.file("os214.prn"));
    module.loadSettings(ini);
    auto page = std::make_shared<printer::QtPagePrinter>();
    page->setPdfOutput(dir.file("page.pdf"), 300);
    module.setPagePrinter(page);
    int i = 0;
    for (auto _ : state) {
        statuses.printer = 0;
        module.onPrintCommand(ticket(++i));
    }
    state.counters["replies"] = static_cast<double>(frontend.withCmd(4).size());
}

void BM_Format0Label(benchmark::State& state) {
    printFormat(state, printer::kLabelTicket);
}
void BM_Format2SnbcWristband(benchmark::State& state) {
    printFormat(state, printer::kSnbcWristband);
}
void BM_Format3Os214Label(benchmark::State& state) {
    printFormat(state, printer::kArgoxLabel);
}
void BM_Format4ContinuousTicket(benchmark::State& state) {
    printFormat(state, printer::kContinuous);
}
BENCHMARK(BM_Format0Label)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format2SnbcWristband)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format3Os214Label)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format4ContinuousTicket)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    setLanguage(Language::GB);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
