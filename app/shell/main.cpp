#include "app/shell/application.h"
#include "app/shell/mainwindow.h"
#include "app/shell/stop_request.h"
#include "core/clock.h"
#include "core/hostinfo.h"
#include "core/single_instance.h"
#include "journal/export.h"

#include <QFile>
#include <QTextStream>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    // The journal's export prints and ends; it leaves a running copy alone.
    if (argc == 3 && std::strcmp(argv[1], "--export-journal") == 0) {
        return devctl::journal::exportJournal(devctl::executableDir(), argv[2], std::cout,
                                              std::cerr);
    }
    // SIGTERM closes the program like a confirmed exit; a newer copy sends it.
    devctl::StopRequest stopRequest;
    const std::string programDir = devctl::executableDir();
    // A second start replaces the running copy of this program folder.
    devctl::SingleInstance instance(programDir + "/devctl.lock", {"devctl", "devctl_Debug"});

    // Chinese font names resolve to simplified Chinese shapes through the shipped fontconfig
    // file, unless the environment chose a configuration of its own.
    const std::string fonts = programDir + "/fonts.conf";
    if (std::getenv("FONTCONFIG_FILE") == nullptr && QFile::exists(QString::fromStdString(fonts))) {
        setenv("FONTCONFIG_FILE", fonts.c_str(), 0);
    }

    devctl::Application app(argc, argv);
    devctl::Application::mapChineseFonts();
    app.setQuitOnLastWindowClosed(false);
    devctl::SystemClock clock;
    devctl::TfrmCtrlMain window(programDir, clock);
    window.setQuitOnClose(true);
    for (const auto& ended : instance.endedCopies()) {
        window.controller().logger.writeLog(devctl::kLogRun, devctl::endedCopyLine(ended));
    }
    // The shutdown runs as for a confirmed close, without the exit question.
    stopRequest.watch(window, [&window] {
        window.controller().logger.writeLog(
            devctl::kLogRun, "Asked to stop (SIGTERM): closing without the question");
        window.controller().exitConfirmed = true;
        window.close();
    });
    app.setExceptionSink(
        [&window](const std::string& message) { window.controller().appException(message); });
    window.show();
    return app.exec();
}
