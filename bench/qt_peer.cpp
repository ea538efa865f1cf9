// The peer of devctl's start-up time and resident memory (bench/startup.py): a bare Qt Widgets
// program whose window holds a row of tabs, as little as a program with a window of pages needs.
// It prints "up" once its event loop runs and then runs until it is ended.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* tabs = new QTabWidget(&window);
    for (int i = 1; i <= 10; ++i) {
        tabs->addTab(new QLabel(QStringLiteral("page %1").arg(i)), QStringLiteral("%1").arg(i));
    }
    window.setCentralWidget(tabs);
    window.show();
    QTimer::singleShot(0, [] {
        std::puts("up");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
