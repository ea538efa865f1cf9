#include "application.h"

#include <exception>

namespace devctl {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (sink_) {
            sink_(e.what());
        }
    } catch (...) {
        if (sink_) {
            sink_("unknown exception");
        }
    }
    return false;
}

} // namespace devctl
