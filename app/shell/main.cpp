#include "app/shell/application.h"
#include "app/shell/mainwindow.h"
#include "core/clock.h"
#include "core/hostinfo.h"
#include "core/single_instance.h"

#include <QFile>
#include <QTextStream>
#include <cstdlib>

int main(int argc, char** argv) {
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
    app.setExceptionSink(
        [&window](const std::string& message) { window.controller().appException(message); });
    window.show();
    return app.exec();
}
