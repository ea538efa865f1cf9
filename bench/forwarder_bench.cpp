// The ticket-machine forwarder against socat relaying the same stream on loopback. A machine
// connects to the relay, the relay connects to a forwarding server: the round trip of one V2
// frame (machine -> relay -> server, echoed, -> relay -> machine) and the one-way throughput of
// 64 KiB blocks of frames. "devctl" is the forwarder on its Qt sockets, with its debug lines
// going nowhere; "socat" is `socat TCP-LISTEN TCP` between the same two ends. bench/forwarder.sh
// prints devctl/socat as ratios.

#include "core/clock.h"
#include "core/logger.h"
#include "devices/v2/frame.h"
#include "messaging/forwarder/qt/qt_ports.h"
#include "messaging/forwarder/relay.h"
#include "tests/support/tempdir.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace devctl;

constexpr std::size_t kBlock = 64 * 1024;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int listenOn(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int freePort() {
    int port = 0;
    close(listenOn(port));
    return port;
}

// The forwarding server: accepts any number of links; echoes what it reads, or only counts it.
class Server {
  public:
    explicit Server(bool echo) : echo_(echo), listener_(listenOn(port)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        close(listener_);
        for (const int fd : links_) {
            close(fd);
        }
    }
    int port = 0;
    std::atomic<std::size_t> received{0};

  private:
    void run() {
        std::vector<char> buf(kBlock);
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const int fd : links_) {
                fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) {
                    continue;
                }
                const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
                if (n > 0) {
                    received += static_cast<std::size_t>(n);
                    if (echo_) {
                        (void)!write(fds[i].fd, buf.data(), static_cast<std::size_t>(n));
                    }
                }
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const int fd = accept(listener_, nullptr, nullptr);
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                links_.push_back(fd);
            }
        }
    }
    bool echo_;
    int listener_;
    std::vector<int> links_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One relay between the machine's port and the server: the forwarder or socat.
class Relay {
  public:
    virtual ~Relay() = default;
    virtual int port() const = 0;
    // Lets the relay work for a moment (the forwarder runs on this thread's event loop).
    virtual void pump() = 0;
};

class DevctlRelay final : public Relay {
  public:
    explicit DevctlRelay(int serverPort)
        : log_(dir_.path(), clock_), relay_(log_, clock_),
          machines_(forwarder::ServerEvents{{},
                                            [](const std::string&, int) {},
                                            [](const std::string&, int) {},
                                            [](const std::string&, int) {},
                                            [this](int position, std::string_view b) {
                                                relay_.fromMachine(position, b);
                                            }}) {
        for (int i = 0; i < forwarder::kSlots; ++i) {
            links_.push_back(std::make_unique<forwarder::QtClientPort>(forwarder::ClientEvents{
                [this, i](const std::string& a, int p) { relay_.linkConnected(i, a, p); },
                [this, i](const std::string& a, int p) { relay_.linkDisconnected(i, a, p); },
                [this, i](const std::string& a, int c) { relay_.linkError(i, a, c); },
                [this, i](std::string_view b) {
                    relay_.fromServer(i, b);
                }}));
        }
        relay_.attach(machines_, {links_[0].get(), links_[1].get(), links_[2].get()});
        port_ = freePort();
        relay_.start({port_, "127.0.0.1", serverPort});
    }
    int port() const override { return port_; }
    void pump() override { QCoreApplication::processEvents(); }

  private:
    test::TempDir dir_;
    SystemClock clock_;
    Logger log_;
    forwarder::Relay relay_;
    forwarder::QtServerPort machines_;
    std::vector<std::unique_ptr<forwarder::QtClientPort>> links_;
    int port_ = 0;
};

class SocatRelay final : public Relay {
  public:
    explicit SocatRelay(int serverPort) : port_(freePort()) {
        const std::string listen =
            "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,nodelay";
        const std::string target = "TCP:127.0.0.1:" + std::to_string(serverPort) + ",nodelay";
        const char* argv[] = {"socat", "-b65536", listen.c_str(), target.c_str(), nullptr};
        posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char**>(argv), environ);
    }
    ~SocatRelay() override {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const override { return port_; }
    void pump() override {}

  private:
    int port_;
    pid_t pid_ = -1;
};

// The machine's connection, made once the relay listens.
int connectMachine(Relay& relay) {
    for (;;) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback(relay.port());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        relay.pump();
        usleep(1000);
    }
}

std::unique_ptr<Relay> makeRelay(bool devctl, int serverPort) {
    if (devctl) {
        return std::make_unique<DevctlRelay>(serverPort);
    }
    return std::make_unique<SocatRelay>(serverPort);
}

void roundTrip(benchmark::State& state, bool devctl) {
    Server server(true);
    const auto relay = makeRelay(devctl, server.port);
    const int machine = connectMachine(*relay);
    const std::string frame = v2::makeFrame({1, 0x0A000001});
    char answer[v2::kFrameSize];
    for (auto _ : state) {
        (void)!write(machine, frame.data(), frame.size());
        std::size_t got = 0;
        while (got < frame.size()) {
            relay->pump();
            pollfd p{machine, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                got += static_cast<std::size_t>(read(machine, answer, sizeof answer - got));
            }
        }
    }
    close(machine);
}

void stream(benchmark::State& state, bool devctl) {
    Server server(false);
    const auto relay = makeRelay(devctl, server.port);
    const int machine = connectMachine(*relay);
    std::string block;
    while (block.size() < kBlock) {
        block += v2::makeFrame({1, 0x0A000001 + static_cast<std::uint32_t>(block.size())});
    }
    std::size_t sent = 0;
    for (auto _ : state) {
        std::size_t left = block.size();
        while (left > 0 || server.received < sent + block.size()) {
            pollfd p{machine, POLLOUT, 0};
            if (left > 0 && poll(&p, 1, 0) > 0) {
                const ssize_t n = send(machine, block.data() + (block.size() - left), left,
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
                left -= n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            relay->pump();
        }
        sent += block.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(sent));
    close(machine);
}

void BM_RoundTrip_devctl(benchmark::State& s) {
    roundTrip(s, true);
}
void BM_RoundTrip_socat(benchmark::State& s) {
    roundTrip(s, false);
}
void BM_Stream_devctl(benchmark::State& s) {
    stream(s, true);
}
void BM_Stream_socat(benchmark::State& s) {
    stream(s, false);
}

BENCHMARK(BM_RoundTrip_devctl)->UseRealTime();
BENCHMARK(BM_RoundTrip_socat)->UseRealTime();
BENCHMARK(BM_Stream_devctl)->UseRealTime();
BENCHMARK(BM_Stream_socat)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
