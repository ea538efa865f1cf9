#pragma once

// The local MQTT service as a module: it starts the broker (the built-in one, or an installed
// "mosquitto" or "RabbitMQ" service) with the devices, runs devctl's own client, sends frames and
// the configuration record to wireless devices and keeps the registry of those devices. Its page
// (qt/) brings the broker's thread, the client's socket and the service control.

#include "core/module.h"
#include "messaging/mqtt/client.h"
#include "messaging/mqtt/device_payload.h"
#include "messaging/mqtt/ports.h"
#include "messaging/stomp/link.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace devctl::mqtt {

inline constexpr const char* kDeliveryName = "mqttSendToDevice";
inline constexpr const char* kModuleName = "mqttServer";
inline constexpr const char* kWillTopic = "GROUP/DVES";
inline constexpr const char* kWillMessage = "mqtt_ctrl_offline";

// The subscription list a fresh window shows.
std::vector<std::string> defaultTopics();

// Section `Cloud`: the cloud message-queue link's broker and queue. The passcode is never logged
// nor shown.
struct CloudSettings {
    std::string host;
    int port = 61613;
    std::string login;
    std::string passcode;
    std::string queue;
};

// The window's boxes and fields that the logic reads; the page keeps them in step.
struct MqttOptions {
    bool innerServer = false;      // cbbInnServer "使用内置服务器"
    bool detailedLog = false;      // chkShowSvrLog
    bool allowAnonymous = false;   // chkAllowEveryOne
    bool autoReply = true;         // "自动回复  无线设备"
    bool salted = true;            // chkRandom
    bool retain = false;           // RetainBox
    bool cleanSession = true;      // CleanBox2
    bool remote = false;           // chkRemote (else chkLocal)
    bool publicTarget = true;      // chkPub (else chkPri)
    bool hexContent = false;       // chkSendHex
    bool logV2 = true;             // chbDataV2
    bool logV1 = true;             // chbDataV1
    bool logOther = true;          // chbAMY
    bool logSetup = true;          // chbSetup
    bool showKeeplive = true;      // chbShowKeeplive "通讯心跳"
    bool showDevStatus = true;     // chbShowDevStatus "设备状态"
    std::string privateTopic;      // cbbTopicPri entry: a device id
    std::string portText = "1883"; // edtSvrPort
    std::vector<std::string> topics = defaultTopics();
};

class MqttModule final : public Module {
  public:
    explicit MqttModule(ModuleEnv& env);

    std::string_view name() const override { return kModuleName; }
    void loadSettings(const IniFile& ini) override;
    void saveSettings(IniFile& ini) const override;
    void shutdown(IniFile& ini) override;

    // Once, by the page: the broker's thread, the client's connection, the services.
    void attach(BrokerHost& broker, ClientLink& link, ServiceControl& services);
    BrokerView brokerView();

    MqttOptions options;

    // btnMqSvrStartClick: the broker (a service or the built-in one), then the client.
    void btnMqSvrStartClick();
    void stopBroker();
    void startClient();
    void stopClient();
    void subscribeAll();
    void unsubscribeAll();
    void setDetailedLog(bool on);
    void setAllowAnonymous(bool on);
    void setQos(int qos) { qos_ = qos; }
    int qos() const { return qos_; }
    // The broker's login, from devctl.ini.
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // A frame for a wireless device (channel 10 of the V2 frames): "DVES/" + the handle's 8 hex
    // digits, the salted payload under the key of the kind. False when it was not sent.
    bool sendToDevice(std::uint32_t handle, std::string_view frame, std::string_view kind);
    // btnClientSend: the content memo's text.
    void testSend(const std::string& text);
    // btnClientSendON / OFF and btnClientSendStatus.
    void panelState(const std::string& number, bool on);
    void panelText(const std::string& number, const std::string& text);
    // btnApplyCFG / btnSendCFG.
    void applyConfig(const ConfigFields& fields);
    void sendConfig();
    const std::string& configHex() const { return configHex_; }
    const ConfigFields& remoteTarget() const { return remote_; }

    // The cloud link (btnCloudStart / btnCloudStop); the status loop restarts it when it has been
    // silent for too long.
    void cloudStart();
    void cloudStop();
    // Every 100 ms from the page: the link's start at the first tick, its reports, its
    // supervisor every second and the silence counter every ten.
    void cloudTick();
    const CloudSettings& cloud() const { return cloud_; }
    bool cloudStarted() const { return stomp_ != nullptr && stomp_->started(); }
    bool cloudConnected() const { return cloudConnected_; }
    bool cloudSenderConnected() const { return cloudSenderConnected_; }
    int cloudSilence() const { return silence_; }
    int cloudReceived() const { return received_; }
    int cloudSent() const { return sent_; }
    int cloudFailed() const { return failed_; }
    std::string cloudHeartbeatName() const { return stomp_ ? stomp_->heartbeatName() : ""; }
    std::size_t cloudQueued() const { return stomp_ ? stomp_->queued() : 0; }

    // The client's connection.
    void linkConnected();
    void linkReceived(std::string_view bytes);
    void linkClosed();
    void linkError(const std::string& text);
    // Every second: keep-alive pings and reconnects.
    void clientTick();

    std::vector<std::string> clientSessionListing() const { return client_.sessionListing(); }
    std::vector<std::string> brokerClientListing() const;
    std::vector<WirelessDevice> registry() const;

    // What the page shows.
    bool brokerRunning() const { return builtInRunning_ || serviceInUse_; }
    bool serviceInUse() const { return serviceInUse_; }
    const std::string& serviceName() const { return serviceName_; }
    bool clientEnabled() const { return clientEnabled_; }
    bool clientOnline() const { return client_.online(); }
    const std::string& clientId() const { return client_.settings().clientId; }
    int brokerClients() const { return brokerClients_; }
    // Counts the broker's reports of a client come or gone and of a packet received: the registry
    // of wireless devices changes only with one of them, so the page reads it (a call that waits
    // for the broker's thread) only after a change.
    int brokerChanges() const { return brokerChanges_; }
    const std::string& brokerPacket() const { return brokerPacket_; }
    const std::string& brokerQos() const { return brokerQos_; }
    const std::string& clientPacket() const { return clientPacket_; }
    const std::string& clientQos() const { return clientQos_; }
    int port() const;

  private:
    void clientLog(const std::string& text);
    void sendLog(const std::string& line);
    std::string keyFor(std::string_view kind) const;
    bool publishPayload(const std::string& topic, const std::string& payload, int qos);
    std::string chosenTopic() const;
    void connectClient();
    void cloudLog(const std::string& text);
    stomp::LinkEvents cloudEvents();

    ModuleEnv& env_;
    BrokerHost* broker_ = nullptr;
    ClientLink* link_ = nullptr;
    ServiceControl* services_ = nullptr;
    Client client_;

    int serverPort_ = 1883;
    bool serverBounce_ = true;
    int clientPort_ = 1883;
    bool clientBounce_ = false;
    int qos_ = 1;
    std::string user_ = "admin";
    std::string password_ = "qzeb5871";
    std::string deviceKey_;
    std::string otherKey_;

    bool builtInRunning_ = false;
    bool serviceInUse_ = false;
    std::string serviceName_;
    bool clientEnabled_ = false;
    bool linkUp_ = false;
    int retries_ = 0;
    std::int64_t retryAtMs_ = 0;
    int brokerClients_ = 0;
    int brokerChanges_ = 0;
    std::string brokerPacket_;
    std::string brokerQos_;
    std::string clientPacket_;
    std::string clientQos_;
    ConfigFields remote_;
    std::string configHex_;

    CloudSettings cloud_;
    std::unique_ptr<stomp::TDMStomp> stomp_;
    bool cloudStartDue_ = false;
    bool cloudConnected_ = false;
    bool cloudSenderConnected_ = false;
    int silence_ = 0;
    int received_ = 0;
    int sent_ = 0;
    int failed_ = 0;
    std::int64_t nextSupervise_ = 0;
    std::int64_t nextSilence_ = 0;
};

} // namespace devctl::mqtt
