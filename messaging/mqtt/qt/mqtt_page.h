#pragma once

// TFMqttServer, docked in the main window's tab tsMqttSvr: the broker and client panels, the
// test and configuration sends, the panel topics, the registry of wireless devices and the four
// logs. It brings the broker's thread, the client's socket and the service control.

#include "core/lang.h"
#include "core/qt/module_page.h"
#include "messaging/mqtt/module.h"
#include "messaging/mqtt/qt/broker_thread.h"
#include "messaging/mqtt/qt/client_link.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <memory>
#include <utility>

namespace devctl::mqtt {

class TFMqttServer final : public ModulePage {
  public:
    TFMqttServer(MqttModule& mqtt, QWidget* parent);
    // The window's modules are gone by the time its pages go: the module's shutdown has stopped
    // the client and the broker, and the page's destructor does not reach the module.
    void refresh() override;
    // The captions of the current interface language.
    void applyCaptions();

    QTabWidget* pages;
    QGroupBox* RzPanel11;
    QGroupBox* RzPanel12;
    QGroupBox* RzPanel10;
    QGroupBox* RzGroupBox5;
    QPushButton* btnMqSvrStart;
    QPushButton* btnMqSvrStop;
    QPushButton* btnShowClient;
    QPushButton* btnCloudStart;
    QPushButton* btnCloudStop;
    QLabel* lblCloudTarget;
    QLabel* lblCloudCounts;
    QCheckBox* chbShowKeeplive;
    QCheckBox* chbShowDevStatus;
    QPushButton* btnClientStart;
    QPushButton* btnClientStop;
    QPushButton* btnClientSubs;
    QPushButton* btnClientCancelSub;
    QPushButton* btnClientShowSubs;
    QPushButton* btnClientDisconn;
    QPushButton* btnClientRefresh;
    QPushButton* btnClientSend;
    QPushButton* btnClientSendON;
    QPushButton* btnClientSendOFF;
    QPushButton* btnClientSendStatus;
    QPushButton* btnApplyCFG;
    QPushButton* btnSendCFG;
    QPushButton* SpeedButton1;
    QPushButton* btnClear;
    QLineEdit* edtSvrPort;
    QLineEdit* edtSvrLogin;
    QLineEdit* edtSvrPassword;
    QCheckBox* chkAllowEveryOne;
    QCheckBox* cbbInnServer;
    QCheckBox* chkShowSvrLog;
    QCheckBox* chkLocal;
    QCheckBox* chkRemote;
    QCheckBox* CleanBox2;
    QCheckBox* BounceBox2;
    QCheckBox* RetainBox;
    QRadioButton* rb1;
    QRadioButton* rb2;
    QRadioButton* rb3;
    QCheckBox* chkPub;
    QCheckBox* chkPri;
    QComboBox* cbbTopicPri;
    QCheckBox* chkSendHex;
    QCheckBox* chkTimer;
    QPlainTextEdit* MsgBox;
    QLineEdit* JTxt;
    QLineEdit* Edit1;
    QPlainTextEdit* TopicsTxt;
    QLabel* SEnableTxt;
    QLabel* SClientsTxt;
    QLabel* SMsgTxt;
    QLabel* SQosTxt;
    QLabel* COnlineTxt;
    QLabel* ClientIDTxt;
    QLabel* CEnableTxt;
    QLabel* CMsgTxt;
    QLabel* CQosTxt;
    QTableWidget* tblDevices;
    QPlainTextEdit* mmoLogServer;
    QPlainTextEdit* mmoClientList;
    QPlainTextEdit* mmoLogClient;
    QPlainTextEdit* mmMqttClientLog;
    QPlainTextEdit* mmMQCloudLog;
    QCheckBox* chbDataV2;
    QCheckBox* chbDataV1;
    QCheckBox* chbAMY;
    QCheckBox* chbSetup;
    QCheckBox* chbSELL;
    QCheckBox* chbPOS;
    std::array<QLineEdit*, 7> configFields{}; // edtCFG_Head .. edtMqtt_Psw

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildSetup();
    QWidget* buildBroker();
    QWidget* buildClient();
    QWidget* buildCloud();
    QWidget* cloudFilters();
    QWidget* buildSends();
    QWidget* buildConfig();
    QWidget* logPage(QPlainTextEdit*& memo, const char* name, QWidget* top);
    void showClients();
    void showRegistry();
    void syncOptions();
    ConfigFields configFromFields() const;

    MqttModule& mqtt_;
    std::unique_ptr<BrokerThread> broker_;
    std::unique_ptr<QtClientLink> link_;
    SystemctlServices services_;
    QTimer TimerShowClient;
    QTimer tmrSend;
    QTimer clientTimer_;
    QTimer cloudTimer_;
    std::optional<Language> captionsFor_;
    // The broker's state the device table last showed: running, and its count of changes.
    std::optional<std::pair<bool, int>> registryShown_;
};

} // namespace devctl::mqtt
