/*
 * Runs the MQTT side of the program. It drives the local broker, either an installed service or
 * the built-in one, and a client that connects to it or to a remote host, retrying after each
 * loss. It encrypts and publishes device payloads and configuration records, and supervises the
 * STOMP cloud link. Everything it uses comes in through attach(), so the broker, client and link
 * actions do nothing until attach() has been called. Timers are polled: clientTick() and
 * cloudTick() compare monotonic milliseconds against the deadlines stored in retryAtMs_,
 * nextSupervise_ and nextSilence_.
 */
#include "module.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/inifile.h"
#include "core/logger.h"
#include "core/status_loop.h"

namespace devctl::mqtt {

namespace {

constexpr const char* kServer = "SERVER";
constexpr const char* kClient = "CLIENT";
constexpr const char* kCloud = "Cloud";
// The cloud link's supervisor runs every second and its silence counter counts every ten.
constexpr int kSuperviseMs = 1000;
constexpr int kSilenceMs = 10000;
// The status loop's restart of a silent cloud link pauses this long between stop and start,
// and a stop lets the link's threads go for this long before the link is freed.
constexpr int kCloudRestartWaitMs = 3999;
constexpr int kCloudStopWaitMs = 1000;
constexpr const char* kTestMessage = "TEST_MQ";
constexpr const char* kPublicTopic = "GROUP/DVES";
constexpr const char* kPanelState = "csi/pnl/set/state/";
constexpr const char* kPanelText = "csi/pnl/set/text/";
// An installed broker is given this long to start or stop before it is asked again.
constexpr int kServiceWaitMs = 500;

std::string hex(std::string_view bytes) {
    return des::hexWithSeparator(bytes, "");
}

// An empty key also passes, because no character in it is outside the set.
bool isHexKey(std::string_view key) {
    return key.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// "SVR_" and 8 upper-case hex digits of a number below 99999999, new at each start.
std::string newClientId() {
    return randomHexName("SVR_", 99999999, 8);
}

// The length check keeps stoi from overflowing. For example, "70000" passes the digit checks, but
// the range test sends it to the fallback, and so does "80a".
int portOf(const std::string& text, int fallback) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return fallback;
    }
    const int port = std::stoi(text);
    return port > 0 && port <= 65535 ? port : fallback;
}

} // namespace

std::vector<std::string> defaultTopics() {
    return {"SVR/SETUP",     "SVR/DATA/#",   "SVR/DATA2/#",    "SVR/AMY/#",    "SVR/SELL/#",
            "SVR/SELLRES/#", "SVR/MEMBER/#", "SVR/POSORDER/#", "SVR/CTRLSET/#"};
}

// client_ is built with empty events and then replaced with the real ones, whose lambdas capture
// this.
MqttModule::MqttModule(ModuleEnv& env) : env_(env), client_(ClientEvents{}) {
    ClientEvents e;
    e.send = [this](std::string_view bytes) {
        if (link_ != nullptr) {
            link_->write(bytes);
        }
    };
    e.close = [this] {
        if (link_ != nullptr) {
            link_->close();
        }
    };
    e.online = [this] {
        retries_ = 0;
        clientLog(" Client is online.");
        subscribeAll();
    };
    e.offline = [this](bool graceful) {
        clientLog(graceful ? " Client Gracefully Disconnected."
                           : " Client Terminated Unexpectedly.");
    };
    e.failure = [this](const std::string& reason) {
        clientLog(" Failure Reported " + reason);
    };
    // Keeps the name and QoS of the last packet the client saw, so they can be shown.
    e.packetSeen = [this](PacketType type, int qos) {
        clientPacket_ = packetName(type);
        clientQos_ = qosName(qos);
    };
    // What devices and programs publish to the server topics is not processed here.
    e.message = [this](const Publish& m) {
        if (options.detailedLog) {
            clientLog(" Message on " + m.topic + " (" + std::to_string(m.payload.size()) +
                      " bytes)");
        }
    };
    client_ = Client(std::move(e));
    env_.loop.on(Duty::AutoStart, [this] { btnMqSvrStartClick(); });
    // silence_ counts the 10-second periods with a connected receiver and no test message. The
    // status loop reads it through this query.
    env_.loop.answer(Query::CloudSilence, [this] { return silence_; });
    env_.loop.on(Duty::RestartCloudLink, [this] {
        cloudStop();
        env_.clock.sleepMs(kCloudRestartWaitMs);
        cloudStart();
    });
    // Deliveries use sendToDevice with the "DATA2" kind, so keyFor() gives them deviceKey_.
    env_.calls.offerDelivery(kDeliveryName, [this](std::uint32_t to, std::string_view bytes) {
        return sendToDevice(to, bytes, "DATA2");
    });
}

void MqttModule::attach(BrokerHost& broker, ClientLink& link, ServiceControl& services) {
    broker_ = &broker;
    link_ = &link;
    services_ = &services;
    // A configured kiosk's cloud link runs from the window's start, without a click: at the
    // window's first cloud tick, once the settings are read.
    cloudStartDue_ = true;
}

BrokerView MqttModule::brokerView() {
    BrokerView view;
    view.log = [this](const std::string& line) {
        env_.log.writeLog(kLogMsgServer, line, Memo::MqttServer);
    };
    view.clientsChanged = [this](int clients) {
        brokerClients_ = clients;
        ++brokerChanges_;
    };
    view.packetSeen = [this](PacketType type, int qos) {
        ++brokerChanges_;
        brokerPacket_ = packetName(type);
        brokerQos_ = qosName(qos);
    };
    return view;
}

// A key read from the settings that is not hex text is logged and cleared. Qos is clamped, so for
// example 5 becomes 2. portText starts as the saved server port.
void MqttModule::loadSettings(const IniFile& ini) {
    serverPort_ = ini.readInt(kServer, "Port", 1883);
    serverBounce_ = ini.readInt(kServer, "Local Bounce", 1) != 0;
    user_ = ini.readString(kServer, "User", "admin");
    password_ = ini.readString(kServer, "Password", "qzeb5871");
    options.allowAnonymous = ini.readInt(kServer, "AllowAnonymous", 0) != 0;
    options.innerServer = ini.readInt(kServer, "InnerServer", 0) != 0;
    clientPort_ = ini.readInt(kClient, "Port", 1883);
    clientBounce_ = ini.readInt(kClient, "Local Bounce", 0) != 0;
    qos_ = std::clamp(ini.readInt(kClient, "Qos", 1), 0, 2);
    deviceKey_ = ini.readString(kClient, "DeviceKey", "");
    otherKey_ = ini.readString(kClient, "OtherDeviceKey", "");
    for (auto* key : {&deviceKey_, &otherKey_}) {
        if (!isHexKey(*key)) {
            env_.log.writeLog(kLogError, std::string("MQTT ") +
                                             (key == &deviceKey_ ? "DeviceKey" : "OtherDeviceKey") +
                                             " is not hex text: the all-zero key is used");
            key->clear();
        }
    }
    options.portText = std::to_string(serverPort_);
    cloud_.host = ini.readString(kCloud, "Host", "");
    cloud_.port = ini.readInt(kCloud, "Port", 61613);
    cloud_.login = ini.readString(kCloud, "Login", "");
    cloud_.passcode = ini.readString(kCloud, "Passcode", "");
    cloud_.queue = ini.readString(kCloud, "Queue", "");
}

void MqttModule::saveSettings(IniFile& ini) const {
    ini.writeInt(kServer, "Port", serverPort_);
    ini.writeInt(kServer, "Local Bounce", serverBounce_ ? 1 : 0);
    ini.writeString(kServer, "User", user_);
    ini.writeString(kServer, "Password", password_);
    ini.writeInt(kServer, "AllowAnonymous", options.allowAnonymous ? 1 : 0);
    ini.writeInt(kServer, "InnerServer", options.innerServer ? 1 : 0);
    ini.writeInt(kClient, "Port", clientPort_);
    ini.writeInt(kClient, "Local Bounce", clientBounce_ ? 1 : 0);
    ini.writeInt(kClient, "Qos", qos_);
    ini.writeString(kClient, "DeviceKey", deviceKey_);
    ini.writeString(kClient, "OtherDeviceKey", otherKey_);
    ini.writeString(kCloud, "Host", cloud_.host);
    ini.writeInt(kCloud, "Port", cloud_.port);
    ini.writeString(kCloud, "Login", cloud_.login);
    ini.writeString(kCloud, "Passcode", cloud_.passcode);
    ini.writeString(kCloud, "Queue", cloud_.queue);
}

// The ports are saved before anything is stopped. Both ports are set to the port the broker used,
// taken from portText.
void MqttModule::shutdown(IniFile& ini) {
    // The ports as the broker and the client last used them.
    serverPort_ = port();
    clientPort_ = serverPort_;
    saveSettings(ini);
    cloudStop();
    if (link_ != nullptr) {
        stopClient();
    }
    if (builtInRunning_) {
        broker_->stop();
        builtInRunning_ = false;
    }
}

int MqttModule::port() const {
    return portOf(options.portText, 1883);
}

// Uses the first installed service in the order mosquitto, RabbitMQ, unless innerServer asks for
// the built-in broker. A service that is not running is started and given kServiceWaitMs to come
// up. If no service ends up running, the built-in broker is started on port(). The client is
// started once a broker runs.
void MqttModule::btnMqSvrStartClick() {
    if (broker_ == nullptr || services_ == nullptr) {
        return; // no window: nothing to run the broker on
    }
    options.portText = std::to_string(serverPort_);
    serviceName_.clear();
    for (const char* name : {"mosquitto", "RabbitMQ"}) {
        if (services_->exists(name)) {
            serviceName_ = name;
            break;
        }
    }
    const auto serverLog = [this](const std::string& line) {
        env_.log.writeLog(kLogMsgServer, line, Memo::MqttServer);
    };
    if (!serviceName_.empty() && !options.innerServer) {
        if (!services_->running(serviceName_)) {
            std::string error;
            if (!services_->start(serviceName_, error)) {
                serverLog("---- Failure Reported service " + serviceName_ + " " + error);
            }
            env_.clock.sleepMs(kServiceWaitMs);
        }
        serviceInUse_ = services_->running(serviceName_);
        if (serviceInUse_) {
            serverLog("Runing Server ... " + serviceName_);
        }
    }
    if (!serviceInUse_ || options.innerServer) {
        // With innerServer set, a running installed service is stopped, so the service and the
        // built-in broker are not both running.
        if (options.innerServer && !serviceName_.empty() && services_->running(serviceName_)) {
            std::string error;
            if (!services_->stop(serviceName_, error)) {
                serverLog("---- Failure Reported service " + serviceName_ + " " + error);
            }
            serviceInUse_ = false;
        }
        BrokerSettings settings;
        settings.user = user_;
        settings.password = password_;
        settings.allowAnonymous = options.allowAnonymous;
        settings.detailedLog = options.detailedLog;
        settings.localBounce = serverBounce_;
        std::string error;
        if (!builtInRunning_) {
            builtInRunning_ = broker_->start(port(), settings, error);
        }
        if (builtInRunning_) {
            serverLog("Runing Server Local ...");
        } else {
            serverLog("---- Failure Reported port " + std::to_string(port()) + " " + error);
        }
    }
    if (brokerRunning()) {
        env_.clock.sleepMs(kServiceWaitMs);
        if (!clientEnabled_) {
            startClient();
        }
    }
}

// Stops whichever broker is in use. After asking the service to stop, it waits kServiceWaitMs and
// then checks again whether the service still runs.
void MqttModule::stopBroker() {
    if (serviceInUse_) {
        std::string error;
        if (!services_->stop(serviceName_, error)) {
            env_.log.writeLog(kLogMsgServer,
                              "---- Failure Reported service " + serviceName_ + " " + error,
                              Memo::MqttServer);
        }
        env_.clock.sleepMs(kServiceWaitMs);
        serviceInUse_ = services_->running(serviceName_);
    } else if (builtInRunning_) {
        broker_->stop();
        builtInRunning_ = false;
        brokerClients_ = 0;
    }
}

// Each start uses a new client id. With options.remote the host, port and credentials come from
// the last applied configuration; otherwise the client uses the local broker on port() with the
// server's own user and password.
void MqttModule::startClient() {
    if (link_ == nullptr) {
        return;
    }
    ClientSettings& s = client_.settings();
    s.clientId = newClientId();
    if (options.remote) {
        s.host = remote_.host;
        s.port = portOf(remote_.port, 1883);
        s.user = remote_.user;
        s.password = remote_.password;
    } else {
        s.host = "127.0.0.1";
        s.port = port();
        s.user = user_;
        s.password = password_;
    }
    s.keepAlive = 10;
    s.cleanSession = options.cleanSession;
    s.localBounce = clientBounce_;
    s.maxRetries = 8;
    s.retryTimeS = 60;
    s.will = Will{kWillTopic, kWillMessage, 2, false};
    clientEnabled_ = true;
    retries_ = 0;
    clientLog(" Client is enabled.");
    connectClient();
}

// Clears any pending retry, so that clientTick does not reconnect again while this connection
// attempt is open.
void MqttModule::connectClient() {
    retryAtMs_ = 0;
    link_->connectTo(client_.settings().host, client_.settings().port);
}

void MqttModule::stopClient() {
    if (!clientEnabled_) {
        return;
    }
    client_.disconnect();
    link_->close();
    linkUp_ = false;
    clientEnabled_ = false;
    clientLog(" Client is disabled.");
}

void MqttModule::linkConnected() {
    linkUp_ = true;
    client_.connected(env_.clock.monotonicMs());
}

void MqttModule::linkReceived(std::string_view bytes) {
    client_.received(bytes, env_.clock.monotonicMs());
}

// While the client is enabled and retries_ is below maxRetries (8), a reconnect is scheduled
// retryTimeS (60 s = 60000 ms) ahead. clientTick then increments retries_, so at most 8 reconnects
// follow one another, until the online event sets retries_ back to 0.
void MqttModule::linkClosed() {
    linkUp_ = false;
    client_.closed();
    if (clientEnabled_) {
        if (retries_ < client_.settings().maxRetries) {
            retryAtMs_ = env_.clock.monotonicMs() + client_.settings().retryTimeS * 1000LL;
        } else {
            clientLog(" Failure Reported no more retries");
        }
    }
}

void MqttModule::linkError(const std::string& text) {
    clientLog(" Failure Reported " + text);
}

void MqttModule::clientTick() {
    const std::int64_t now = env_.clock.monotonicMs();
    client_.tick(now);
    // retryAtMs_ being 0 means that no reconnect is pending.
    if (clientEnabled_ && !linkUp_ && retryAtMs_ != 0 && now >= retryAtMs_) {
        ++retries_;
        connectClient();
    }
}

void MqttModule::subscribeAll() {
    client_.subscribe(options.topics, qos_);
}

void MqttModule::unsubscribeAll() {
    client_.unsubscribe(options.topics);
}

void MqttModule::setDetailedLog(bool on) {
    options.detailedLog = on;
    if (builtInRunning_) {
        broker_->setDetailedLog(on);
    }
}

void MqttModule::setAllowAnonymous(bool on) {
    options.allowAnonymous = on;
    if (builtInRunning_) {
        broker_->setAllowAnonymous(on);
    }
}

void MqttModule::clientLog(const std::string& text) {
    env_.log.memoLine(Memo::MqttClient,
                      "--" + formatClock(toLocalTime(env_.clock.localMs())) + text);
}

void MqttModule::sendLog(const std::string& line) {
    env_.log.memoLine(Memo::MqttSends, line);
}

// The "AMY" kind uses the other device key; every other kind uses deviceKey_.
std::string MqttModule::keyFor(std::string_view kind) const {
    return kind == "AMY" ? otherKey_ : deviceKey_;
}

bool MqttModule::publishPayload(const std::string& topic, const std::string& payload, int qos) {
    if (!client_.publish(topic, payload, qos, options.retain)) {
        env_.log.writeLog(kLogError,
                          "MQTT publish to " + topic + " not sent: the client is offline");
        return false;
    }
    return true;
}

// Does nothing, and returns false, while autoReply is off. The payload is always salted. The log
// line puts the hex of the plain frame and the hex of the payload together in one string.
bool MqttModule::sendToDevice(std::uint32_t handle, std::string_view frame, std::string_view kind) {
    if (!options.autoReply) {
        return false;
    }
    const std::string topic = deviceTopic(handle);
    const std::string payload = devicePayload(keyFor(kind), frame, true);
    if (!publishPayload(topic, payload, qos_)) {
        return false;
    }
    if (options.logV2 || options.logV1 || options.logOther) {
        sendLog("To=" + topic);
        sendLog("SendEnHex=" + hex(frame) + hex(payload));
    }
    return true;
}

std::string MqttModule::chosenTopic() const {
    return options.publicTarget ? std::string(kPublicTopic) : "DVES/" + options.privateTopic;
}

// Removes CR and LF from the typed text. In hex mode the text is turned into bytes first, and
// invalid hex is logged and nothing is sent. The typed text is kept so that it can be logged next
// to the payload.
void MqttModule::testSend(const std::string& text) {
    std::string content;
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            content += c;
        }
    }
    const std::string typed = content;
    if (options.hexContent) {
        try {
            content = des::hexToBytes(content);
        } catch (const std::invalid_argument& e) {
            env_.log.writeLog(kLogError, std::string("MQTT test send ") + e.what());
            return;
        }
    }
    const std::string topic = chosenTopic();
    const std::string payload = devicePayload(deviceKey_, content, options.salted);
    if (publishPayload(topic, payload, qos_) && options.logSetup) {
        sendLog("To=" + topic);
        sendLog("SendEnHex=" + (options.hexContent ? typed : std::string()) + hex(payload));
    }
}

// Panel topics get plain text at QoS 0, without the device payload envelope.
void MqttModule::panelState(const std::string& number, bool on) {
    publishPayload(kPanelState + number, on ? "1" : "0", 0);
}

void MqttModule::panelText(const std::string& number, const std::string& text) {
    publishPayload(kPanelText + number, text, 0);
}

// The record is kept as hex until sendConfig converts it back. The same fields become remote_,
// which startClient uses when options.remote is set.
void MqttModule::applyConfig(const ConfigFields& fields) {
    configHex_ = hex(configRecord(fields));
    remote_ = fields;
}

void MqttModule::sendConfig() {
    if (configHex_.empty()) {
        env_.log.writeLog(kLogError, "MQTT configuration not sent: none applied yet");
        return;
    }
    const std::string topic = chosenTopic();
    const std::string payload =
        devicePayload(deviceKey_, des::hexToBytes(configHex_), options.salted);
    if (publishPayload(topic, payload, qos_) && options.logSetup) {
        sendLog("To=" + topic + " " +
                formatDebugStamp(toLocalTime(env_.clock.localMs())).substr(0, 12));
        sendLog("SendEnHex=" + hex(payload));
    }
}

void MqttModule::cloudLog(const std::string& text) {
    env_.log.writeLog(kLogCloud, text, Memo::MqttCloud);
}

// The receiver role sets cloudConnected_ and the sender role sets cloudSenderConnected_. The test
// message resets silence_. sendResult increments sent_ or failed_.
stomp::LinkEvents MqttModule::cloudEvents() {
    stomp::LinkEvents e;
    e.state = [this](stomp::Role role, bool connected) {
        if (role == stomp::Role::Receiver) {
            cloudConnected_ = connected;
            cloudLog(gbk(connected ? "MQ RECE 已连接" : "MQ RECE 已断开"));
        } else {
            cloudSenderConnected_ = connected;
            cloudLog(gbk(connected ? " MQ SEND 已连接" : " MQ SEND 已断开"));
        }
    };
    e.message = [this](const std::string& message, const std::string& destination, bool) {
        ++received_;
        if (message == kTestMessage) {
            silence_ = 0;
        }
        // Messages other than the test message and the heartbeats are not processed.
        if (destination.find("LINK_") != std::string::npos && options.showKeeplive) {
            cloudLog(gbk("通道=") + destination + gbk(" 内容=") + message);
        }
    };
    e.sendResult = [this](bool ok, const std::string&) {
        ++(ok ? sent_ : failed_);
    };
    e.status = [this](const std::string& text) {
        if (options.showKeeplive && options.showDevStatus) {
            cloudLog(text);
        }
    };
    e.error = [this](const std::string& text) {
        env_.log.writeLog(kLogError, text);
    };
    return e;
}

// Does nothing more without a host. The TDMStomp is created only once per start-stop cycle, and
// all of them share one static thread clock. The supervise and silence deadlines start counting
// from now.
void MqttModule::cloudStart() {
    cloudLog("----MQ_Auto_Start");
    if (cloud_.host.empty()) {
        return;
    }
    if (!stomp_) {
        static const SystemClock threadClock;
        stomp_ = std::make_unique<stomp::TDMStomp>(env_.programDir, cloudEvents(), env_.clock,
                                                   threadClock);
        cloudLog("--Create Stomp");
    }
    stomp::LinkSettings s;
    s.host = cloud_.host;
    s.port = cloud_.port;
    s.login = cloud_.login;
    s.passcode = cloud_.passcode;
    stomp_->start(s);
    if (!cloud_.queue.empty()) {
        stomp_->subscribe(cloud_.queue, false);
    }
    const std::int64_t now = env_.clock.monotonicMs();
    nextSupervise_ = now + kSuperviseMs;
    nextSilence_ = now + kSilenceMs;
}

// Calls stop, lets the link's threads run for kCloudStopWaitMs, then pumps once more before the
// link is freed. The connection flags are cleared here because no state events follow after the
// reset.
void MqttModule::cloudStop() {
    if (!stomp_) {
        return;
    }
    cloudLog("----MQ_Auto_Stop");
    stomp_->stop();
    env_.clock.sleepMs(kCloudStopWaitMs);
    stomp_->pump();
    stomp_.reset();
    cloudConnected_ = false;
    cloudSenderConnected_ = false;
}

// Runs a start that attach() left due. Then it pumps events on every tick, calls supervise every
// second, and every ten seconds adds one to silence_ while the receiver is connected.
void MqttModule::cloudTick() {
    if (cloudStartDue_) {
        cloudStartDue_ = false;
        cloudStart();
    }
    if (!stomp_) {
        return;
    }
    stomp_->pump();
    const std::int64_t now = env_.clock.monotonicMs();
    if (now >= nextSupervise_) {
        nextSupervise_ = now + kSuperviseMs;
        stomp_->supervise();
    }
    if (now >= nextSilence_) {
        nextSilence_ = now + kSilenceMs;
        if (cloudConnected_) {
            ++silence_;
        }
    }
}

// When an installed service is in use, the built-in broker is not running and the listing is
// empty.
std::vector<std::string> MqttModule::brokerClientListing() const {
    return builtInRunning_ ? broker_->clientListing() : std::vector<std::string>{};
}

std::vector<WirelessDevice> MqttModule::registry() const {
    return builtInRunning_ ? broker_->registry() : std::vector<WirelessDevice>{};
}

} // namespace devctl::mqtt
