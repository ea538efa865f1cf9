// devctl-sim-cloud: the demo's cloud. It connects to the STOMP broker devctl's cloud link uses,
// sends the test message "TEST_MQ" (in its "<MQHEAD>" envelope) to devctl's queue every few
// seconds, which keeps devctl's silence counter at zero, and shows every message on the
// broker's topics, among them devctl's heartbeats ("LINK" on "/topic/LINK_" + 4 hex digits).
// One line per event on standard output. Commands on standard input:
//   send <text>   <text> to devctl's queue
//   test          the test message now
//   --host H --port P --login L --passcode W --queue Q --every S   (127.0.0.1 61613 guest guest
//   devctl.demo 30)
#include "messaging/stomp/client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using devctl::stomp::StompClient;
using Steady = std::chrono::steady_clock;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

struct Options {
    std::string host = "127.0.0.1";
    int port = 61613;
    std::string login = "guest";
    std::string passcode = "guest";
    std::string queue = "devctl.demo";
    int everyS = 30;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--host") {
            o.host = value;
        } else if (key == "--port") {
            o.port = std::atoi(value.c_str());
        } else if (key == "--login") {
            o.login = value;
        } else if (key == "--passcode") {
            o.passcode = value;
        } else if (key == "--queue") {
            o.queue = value;
        } else if (key == "--every") {
            o.everyS = std::atoi(value.c_str());
        }
    }
    return o;
}

bool connect(StompClient& c, const Options& o, const char* role) {
    c.setLogin(o.login);
    c.setPasscode(o.passcode);
    if (!c.connect(o.host, o.port)) {
        say(std::string(role) + " waits for the broker: " + c.lastError());
        return false;
    }
    say(std::string(role) + " connected to " + o.host + ":" + std::to_string(o.port));
    return true;
}

// The next line of standard input, when one is there within `waitMs`.
bool inputLine(std::string& line, int waitMs) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) {
        return false;
    }
    return static_cast<bool>(std::getline(std::cin, line));
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::string queue = "/queue/" + o.queue;
    StompClient listener;
    StompClient sender;
    auto nextTry = Steady::now();
    auto nextTest = Steady::now() + std::chrono::seconds(5);
    for (;;) {
        if ((!listener.connected() || !sender.connected()) && Steady::now() >= nextTry) {
            nextTry = Steady::now() + std::chrono::seconds(2);
            if (!listener.connected() && connect(listener, o, "listener")) {
                listener.subscribe("/topic/#");
            }
            if (!sender.connected()) {
                connect(sender, o, "sender");
            }
        }
        std::string text;
        if (inputLine(text, listener.connected() ? 0 : 200)) {
            if (text == "test") {
                nextTest = Steady::now();
            } else if (text.starts_with("send ") && sender.connected()) {
                const std::string body = text.substr(5);
                say((sender.send(queue, body, true) ? "SEND " : "NOT SENT ") + queue + " " + body);
            } else {
                say("? " + text);
            }
        }
        if (sender.connected()) {
            sender.receive(0); // its heart-beats to the broker
        }
        if (sender.connected() && Steady::now() >= nextTest) {
            nextTest = Steady::now() + std::chrono::seconds(o.everyS);
            const bool sent = sender.send(queue, "<MQHEAD>demo cloud</MQHEAD>TEST_MQ", true);
            say((sent ? "SEND " : "NOT SENT ") + queue + " TEST_MQ" +
                (sent ? "" : " " + sender.lastError()));
        }
        if (listener.connected()) {
            if (auto m = listener.receive(200)) {
                const std::string* where = m->header("destination");
                say("RECV " + (where != nullptr ? *where : std::string("?")) + " " + m->body);
            } else if (!listener.connected()) {
                say("listener lost the broker: " + listener.lastError());
            }
        }
    }
}
