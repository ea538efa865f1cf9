// devctl's MQTT broker on its own: devctl_mqtt_broker [port] [--anonymous] [--detailed].
// User "admin" with the broker's password; the broker log goes to stdout.

#include "messaging/mqtt/qt/broker_thread.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    devctl::mqtt::BrokerSettings settings;
    int port = 1883;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--anonymous") == 0) {
            settings.allowAnonymous = true;
        } else if (std::strcmp(argv[i], "--detailed") == 0) {
            settings.detailedLog = true;
        } else {
            port = std::atoi(argv[i]);
        }
    }
    devctl::mqtt::BrokerView view;
    view.log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    devctl::mqtt::BrokerThread broker(view);
    std::string error;
    if (!broker.start(port, settings, error)) {
        std::fprintf(stderr, "devctl_mqtt_broker: port %d: %s\n", port, error.c_str());
        return 1;
    }
    std::printf("listening on %d\n", port);
    std::fflush(stdout);
    // Only an async-signal-safe exit here; the system closes the sockets.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    return QCoreApplication::exec();
}
