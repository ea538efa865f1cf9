// main() of tests that need a QApplication (widgets on Qt's offscreen platform).
#include <QApplication>
#include <gtest/gtest.h>

// The window's attract screen brings up the media stack once the status loop reaches it:
// GStreamer's GLib allocations and PulseAudio's client context live until the process ends,
// which LeakSanitizer would count against the test; fontconfig keeps its parsed configuration
// the same way.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n"
           "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
