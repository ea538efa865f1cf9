// devctl's broker thread beside a window thread that is as busy as the program's: with "busy",
// the main thread blocks 200 ms every 100 ms (the wait before each front-end command read) and
// 20 ms more (the wait before a dispenser command), as when the front-end sends a command every
// 100 ms. bench/mqtt.sh measures the broker's latency with and without it.
// usage: mqtt_window_bench <port> <busy: 0 or 1>

#include "messaging/mqtt/qt/broker_thread.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: mqtt_window_bench <port> <busy>\n");
        return 2;
    }
    devctl::mqtt::BrokerThread broker(devctl::mqtt::BrokerView{});
    std::string error;
    if (!broker.start(std::atoi(argv[1]), devctl::mqtt::BrokerSettings{}, error)) {
        std::fprintf(stderr, "mqtt_window_bench: %s\n", error.c_str());
        return 1;
    }
    QTimer frontEnd;
    QObject::connect(&frontEnd, &QTimer::timeout, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    if (std::atoi(argv[2]) != 0) {
        frontEnd.start(100);
    }
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    return QCoreApplication::exec();
}
