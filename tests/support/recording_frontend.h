#pragma once

#include "core/frontend_port.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::test {

// The front-end port as the device modules and handlers see it: records every message with its
// options and routes received commands like the real link.
class RecordingFrontend : public frontend::FrontendPort {
  public:
    struct Sent {
        frontend::Message message;
        frontend::SendOptions options;
    };

    std::string send(frontend::Message m, const frontend::SendOptions& options) override {
        if (onSend) {
            onSend(m);
        }
        std::string wire = m.serialize();
        sent.push_back({std::move(m), options});
        return wire;
    }
    bool socketActive() const override { return true; }
    void route(int cmd, std::function<void(const frontend::Message&)> handler) override {
        routes[cmd] = std::move(handler);
    }
    // Routes a JSON text like the link; texts that are not a message with "cmd" are ignored.
    void dispatch(std::string_view text) override {
        dispatched.emplace_back(text);
        if (const auto m = frontend::Message::parse(text); m && m->has("cmd")) {
            deliver(*m);
        }
    }
    void heartbeat() override { ++heartbeats; }

    // A command from the front-end; false when no handler takes its "cmd".
    bool deliver(const frontend::Message& m) {
        const auto it = routes.find(static_cast<int>(m.getInt("cmd")));
        if (it == routes.end()) {
            return false;
        }
        it->second(m);
        return true;
    }

    // Messages of one "cmd".
    std::vector<Sent> withCmd(int cmd) const {
        std::vector<Sent> out;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(out),
                     [cmd](const Sent& s) { return s.message.getInt("cmd") == cmd; });
        return out;
    }

    std::function<void(const frontend::Message&)> onSend; // sees each message before it goes
    std::vector<Sent> sent;
    std::vector<std::string> dispatched; // texts given to dispatch()
    int heartbeats = 0;
    std::map<int, std::function<void(const frontend::Message&)>> routes;
};

} // namespace devctl::test
