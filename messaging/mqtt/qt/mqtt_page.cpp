/*
 * Builds the MQTT page in code and binds it to an MqttModule. Every widget is created, named with
 * setObjectName and laid out in the constructor; those names are what applyCaptions looks up in
 * kCaptions, so widgets must exist before captions are applied. The constructor also creates the
 * broker thread and the client socket, hands both to the module through attach, and starts timers
 * that drive the module's client and cloud ticks. Control flows one way through syncOptions, which
 * copies every widget's state into mqtt_.options, and back through refresh, which reads the
 * module's state into labels, buttons and the device table.
 */
#include "mqtt_page.h"

#include "core/captions.h"
#include "core/clock.h"
#include "core/qt/qtext.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace devctl::mqtt {

namespace {

// Runs the registration during static initialization; the stored bool only forces the call, tying
// TFMqttServer to MqttModule under kModuleName.
const bool registered = registerPageFor<TFMqttServer, MqttModule>(kModuleName);

// The client listing runs this often, and the two message logs are cleared beyond this size.
constexpr int kShowClientMs = 60000;
constexpr int kMaxLogLines = 1000;
// Period of the repeated test send that chkTimer switches on, matching its "Every 200ms" caption.
constexpr int kSendRepeatMs = 200;
// The module's client tick runs once a second.
constexpr int kClientTickMs = 1000;
// The cloud link's reports reach the window this often.
constexpr int kCloudTickMs = 100;

// Captions in Chinese and English; traditional Chinese comes from the Chinese side. The page
// lives in the main window's widget tree, where Label1, Label9, Label10, Label11 and Label15
// already name other devices' labels: its own carry the prefix "mqtt".
constexpr CaptionEntry kCaptions[] = {
    {"TabSheet1", {"设置", "Setup"}},
    {"TabSheet2", {"云端处理日志", "Cloud MQ Log"}},
    {"TabSheet3", {"本地处理日志", "Local MQ Log"}},
    {"TabSheet4", {"本地服务日志", "Local Service Log"}},
    {"RzPanel11", {"本地服务", "Local MQ Server"}},
    {"RzPanel12", {"本地处理", "Local MQ Client"}},
    {"RzPanel10", {"云端处理", "Cloud MQ Client"}},
    {"btnMqSvrStart", {"启动", "Startup"}},
    {"btnClientStart", {"启动", "Startup"}},
    {"btnMqSvrStop", {"停止", "Stop"}},
    {"btnClientStop", {"停止", "Stop"}},
    {"btnShowClient", {"显示客户端连接", "Show MQ Clients"}},
    {"RzGroupBox5", {"MQ服务设置", "MQServer Setup"}},
    {"mqttLabel10", {"端口", "Port"}},
    {"lblLogin", {"登录/密码", "Login/Password"}},
    {"chkAllowEveryOne", {"允许匿名访问", "Allow anyone client"}},
    {"mqttLabel11", {"最后消息", "Last Message"}},
    {"mqttLabel15", {"状态", "Status"}},
    {"mqttLabel9", {"连接数", "Clients"}},
    {"SpeedButton1", {"清空", "Clear Log"}},
    {"cbbInnServer", {"使用内置服务器", "Use Inner Server"}},
    {"btnClientDisconn", {"断开", "Disconnect"}},
    {"btnClientRefresh", {"刷新连接", "Refresh Clients"}},
    {"chkLocal", {"本地", "Local"}},
    {"chkRemote", {"远程", "Remote"}},
    {"mqttLabel1", {"显示日志", "Show Log"}},
    {"chbDataV2", {"设备版本2", "V2 Device"}},
    {"chbDataV1", {"设备版本1", "V Device"}},
    {"chbAMY", {"其他设备", "Other Device"}},
    {"chbSetup", {"初始化设置", "Setup Sends"}},
    {"chbSELL", {"售币机", "Token Seller"}},
    {"chbPOS", {"其他程序", "Other Programs"}},
    {"btnClientSubs", {"订阅", "Subscribe"}},
    {"btnClientCancelSub", {"取消订阅", "Unsubscribe"}},
    {"btnClientShowSubs", {"显示订阅", "Show Subscriptions"}},
    {"btnClientSend", {"发送", "Send"}},
    {"btnApplyCFG", {"应用 配置", "Apply Config"}},
    {"btnSendCFG", {"发送  配置", "Send Config"}},
    {"btnClear", {"清空", "Clear Log"}},
    {"chkShowSvrLog", {"显示详细日志", "Detailed Log"}},
    {"chkTimer", {"定时200ms", "Every 200ms"}},
    {"chkSendHex", {"16进制", "Hex"}},
    {"chkPub", {"公共", "Public"}},
    {"chkPri", {"私有", "Private"}},
    {"CleanBox2", {"清除 断线连接", "Clean Session"}},
    {"BounceBox2", {"本地转发", "Local Bounce"}},
    {"RetainBox", {"消息保留", "Retain"}},
    {"rb1", {"最多一次", "At most once"}},
    {"rb2", {"最少一次", "At least once"}},
    {"rb3", {"确保一次", "Exactly once"}},
    {"lblDevices", {"无线设备", "Wireless Devices"}},
    {"btnCloudStart", {"启动", "Startup"}},
    {"btnCloudStop", {"停止", "Stop"}},
    {"chbShowKeeplive", {"通讯心跳", "Heartbeats"}},
    {"chbShowDevStatus", {"设备状态", "Device Status"}},
    {"chbOrderRecv", {"订单接收", "Orders Received"}},
    {"chbOrderCheck", {"订单核销", "Orders Redeemed"}},
    {"chbMemberInfo", {"会员信息", "Member Info"}},
    {"chbCloudSetup", {"更新云端设置", "Cloud Settings Update"}},
};

// Sets the object name and hands back the same pointer, so a widget is created, named and stored
// in one expression; the name is the key applyCaptions searches for.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLabel* caption(const char* name, QWidget* parent) {
    return named(new QLabel(parent), name);
}

QString yesNo(bool on) {
    return on ? QStringLiteral("YES") : QStringLiteral("NO");
}

// The pattern allows only the characters 0 to 9, and also empty text; it sets no upper limit, so
// "99999" passes.
QLineEdit* digitsOnly(QLineEdit* edit) {
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

} // namespace

TFMqttServer::TFMqttServer(MqttModule& mqtt, QWidget* parent)
    : ModulePage("TFMqttServer", parent), mqtt_(mqtt) {
    // dockInto comes before any widget is made, and every later widget hangs off this page.
    dockInto("tsMqttSvr");
    pages = named(new QTabWidget(this), "PageControl1");
    pages->addTab(named(buildSetup(), "TabSheet1"), QString());
    pages->addTab(named(logPage(mmMQCloudLog, "mmMQCloudLog", cloudFilters()), "TabSheet2"),
                  QString());

    auto* filters = new QWidget(this);
    auto* row = new QHBoxLayout(filters);
    row->addWidget(caption("mqttLabel1", filters));
    // The six device filters all start checked, and any toggle resends the whole option set
    // through syncOptions.
    for (auto [box, name] : {std::pair{&chbDataV2, "chbDataV2"},
                             {&chbDataV1, "chbDataV1"},
                             {&chbAMY, "chbAMY"},
                             {&chbSetup, "chbSetup"},
                             {&chbSELL, "chbSELL"},
                             {&chbPOS, "chbPOS"}}) {
        *box = named(new QCheckBox(filters), name);
        (*box)->setChecked(true);
        row->addWidget(*box);
        connect(*box, &QCheckBox::toggled, this, [this] { syncOptions(); });
    }
    btnClear = named(new QPushButton(filters), "btnClear");
    row->addWidget(btnClear);
    row->addStretch(1);
    pages->addTab(named(logPage(mmMqttClientLog, "mmMqttClientLog", filters), "TabSheet3"),
                  QString());
    auto* serverTop = new QWidget(this);
    auto* serverRow = new QHBoxLayout(serverTop);
    SpeedButton1 = named(new QPushButton(serverTop), "SpeedButton1");
    serverRow->addWidget(SpeedButton1, 0, Qt::AlignTop);
    // The broker's client listing (btnShowClient and every minute).
    mmoClientList = named(new QPlainTextEdit(serverTop), "mmoClientList");
    mmoClientList->setReadOnly(true);
    mmoClientList->setMaximumHeight(160);
    serverRow->addWidget(mmoClientList, 1);
    pages->addTab(named(logPage(mmoLogServer, "mmoLogServer", serverTop), "TabSheet4"), QString());
    addWideRow(pages);

    // Clears the setup tab's mmoLogClient along with the local and cloud log tabs; the server log
    // has its own button.
    connect(btnClear, &QPushButton::clicked, this, [this] {
        mmoLogClient->clear();
        mmMqttClientLog->clear();
        mmMQCloudLog->clear();
    });
    connect(SpeedButton1, &QPushButton::clicked, mmoLogServer, &QPlainTextEdit::clear);
    // The filter sits on the viewport because mouse events in a QPlainTextEdit reach its viewport,
    // not the edit itself; eventFilter clears the memo on a double click.
    mmoLogClient->viewport()->installEventFilter(this);

    // The broker's thread and the client's socket, for the life of the page.
    broker_ = std::make_unique<BrokerThread>(mqtt_.brokerView());
    link_ = std::make_unique<QtClientLink>(mqtt_);
    mqtt_.attach(*broker_, *link_, services_);

    // Each minute refreshes the client listing and checks both message logs; a log past 1000 lines
    // is cleared completely, so at 1001 lines it drops to none.
    TimerShowClient.setInterval(kShowClientMs);
    connect(&TimerShowClient, &QTimer::timeout, this, [this] {
        showClients();
        for (QPlainTextEdit* memo : {mmMqttClientLog, mmMQCloudLog}) {
            if (memo->document()->blockCount() > kMaxLogLines) {
                memo->clear();
            }
        }
    });
    TimerShowClient.start();
    // tmrSend gets its interval here but starts only when chkTimer is checked; each tick sends the
    // current MsgBox text converted by qGbk.
    tmrSend.setInterval(kSendRepeatMs);
    connect(&tmrSend, &QTimer::timeout, this,
            [this] { mqtt_.testSend(qGbk(MsgBox->toPlainText())); });
    clientTimer_.setInterval(kClientTickMs);
    connect(&clientTimer_, &QTimer::timeout, this, [this] { mqtt_.clientTick(); });
    clientTimer_.start();
    cloudTimer_.setInterval(kCloudTickMs);
    connect(&cloudTimer_, &QTimer::timeout, this, [this] { mqtt_.cloudTick(); });
    cloudTimer_.start();
    // Must come after every widget is built, since syncOptions reads all the boxes and
    // applyCaptions finds controls by name.
    syncOptions();
    applyCaptions();
}

// Reparents the optional `top` row above a read-only memo that takes all the spare height, and
// writes the new memo into the caller's member through `memo`.
QWidget* TFMqttServer::logPage(QPlainTextEdit*& memo, const char* name, QWidget* top) {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    if (top != nullptr) {
        top->setParent(page);
        v->addWidget(top);
    }
    memo = named(new QPlainTextEdit(page), name);
    memo->setReadOnly(true);
    v->addWidget(memo, 1);
    return page;
}

// Lays the setup tab out as a two-column grid: broker and client panels, then sends and config,
// then devices beside the client log, then the cloud panel across both columns.
QWidget* TFMqttServer::buildSetup() {
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    grid->addWidget(buildBroker(), 0, 0);
    grid->addWidget(buildClient(), 0, 1);
    grid->addWidget(buildSends(), 1, 0);
    grid->addWidget(buildConfig(), 1, 1);

    auto* devices = new QWidget(page);
    auto* dv = new QVBoxLayout(devices);
    dv->setContentsMargins(0, 0, 0, 0);
    dv->addWidget(caption("lblDevices", devices));
    // Starts with no rows; showRegistry sets the row count from the registry.
    tblDevices = named(new QTableWidget(0, 4, devices), "tblDevices");
    tblDevices->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Address"),
                                           QStringLiteral("Last seen"), QStringLiteral("Online")});
    tblDevices->horizontalHeader()->setStretchLastSection(true);
    tblDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dv->addWidget(tblDevices);
    grid->addWidget(devices, 2, 0);

    mmoLogClient = named(new QPlainTextEdit(page), "mmoLogClient");
    mmoLogClient->setReadOnly(true);
    grid->addWidget(mmoLogClient, 2, 1);
    grid->addWidget(buildCloud(), 3, 0, 1, 2);
    return page;
}

// Each button calls the module and then refresh, so enabled states and the panel colour change
// straight after the click.
QWidget* TFMqttServer::buildCloud() {
    RzPanel10 = named(new QGroupBox(this), "RzPanel10");
    RzPanel10->setAutoFillBackground(true);
    auto* g = new QHBoxLayout(RzPanel10);
    btnCloudStart = named(new QPushButton(RzPanel10), "btnCloudStart");
    btnCloudStop = named(new QPushButton(RzPanel10), "btnCloudStop");
    // The broker and queue of section Cloud, never the passcode.
    lblCloudTarget = named(new QLabel(RzPanel10), "lblCloudTarget");
    lblCloudCounts = named(new QLabel(RzPanel10), "lblCloudCounts");
    g->addWidget(btnCloudStart);
    g->addWidget(btnCloudStop);
    g->addWidget(lblCloudTarget, 1);
    g->addWidget(lblCloudCounts, 1);
    connect(btnCloudStart, &QPushButton::clicked, this, [this] {
        mqtt_.cloudStart();
        refresh();
    });
    connect(btnCloudStop, &QPushButton::clicked, this, [this] {
        mqtt_.cloudStop();
        refresh();
    });
    return RzPanel10;
}

// The cloud log's filters: only the heartbeat and status boxes change what is logged.
QWidget* TFMqttServer::cloudFilters() {
    auto* filters = new QWidget(this);
    auto* row = new QHBoxLayout(filters);
    chbShowKeeplive = named(new QCheckBox(filters), "chbShowKeeplive");
    chbShowDevStatus = named(new QCheckBox(filters), "chbShowDevStatus");
    for (QCheckBox* box : {chbShowKeeplive, chbShowDevStatus}) {
        box->setChecked(true);
        row->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { syncOptions(); });
    }
    // These four boxes are created only so they can be captioned; no member keeps them and no
    // handler reads them.
    for (const char* name : {"chbOrderRecv", "chbOrderCheck", "chbMemberInfo", "chbCloudSetup"}) {
        row->addWidget(named(new QCheckBox(filters), name));
    }
    row->addStretch(1);
    return filters;
}

QWidget* TFMqttServer::buildBroker() {
    RzPanel11 = named(new QGroupBox(this), "RzPanel11");
    RzPanel11->setAutoFillBackground(true);
    auto* g = new QGridLayout(RzPanel11);
    btnMqSvrStart = named(new QPushButton(RzPanel11), "btnMqSvrStart");
    btnMqSvrStop = named(new QPushButton(RzPanel11), "btnMqSvrStop");
    btnShowClient = named(new QPushButton(RzPanel11), "btnShowClient");
    g->addWidget(btnMqSvrStart, 0, 0);
    g->addWidget(btnMqSvrStop, 0, 1);
    g->addWidget(btnShowClient, 0, 2);

    RzGroupBox5 = named(new QGroupBox(RzPanel11), "RzGroupBox5");
    auto* s = new QGridLayout(RzGroupBox5);
    edtSvrPort = digitsOnly(named(new QLineEdit(RzGroupBox5), "edtSvrPort"));
    // The login shown; editing it does not change the broker's check (devctl.ini holds that).
    edtSvrLogin = named(new QLineEdit(RzGroupBox5), "edtSvrLogin");
    edtSvrPassword = named(new QLineEdit(RzGroupBox5), "edtSvrPassword");
    edtSvrPassword->setEchoMode(QLineEdit::Password);
    chkAllowEveryOne = named(new QCheckBox(RzGroupBox5), "chkAllowEveryOne");
    cbbInnServer = named(new QCheckBox(RzGroupBox5), "cbbInnServer");
    chkShowSvrLog = named(new QCheckBox(RzGroupBox5), "chkShowSvrLog");
    s->addWidget(caption("mqttLabel10", RzGroupBox5), 0, 0);
    s->addWidget(edtSvrPort, 0, 1);
    s->addWidget(cbbInnServer, 0, 2);
    s->addWidget(caption("lblLogin", RzGroupBox5), 1, 0);
    s->addWidget(edtSvrLogin, 1, 1);
    s->addWidget(edtSvrPassword, 1, 2);
    s->addWidget(chkAllowEveryOne, 2, 1);
    s->addWidget(chkShowSvrLog, 2, 2);
    g->addWidget(RzGroupBox5, 1, 0, 1, 3);

    SEnableTxt = named(new QLabel(RzPanel11), "SEnableTxt");
    SClientsTxt = named(new QLabel(RzPanel11), "SClientsTxt");
    SMsgTxt = named(new QLabel(RzPanel11), "SMsgTxt");
    SQosTxt = named(new QLabel(RzPanel11), "SQosTxt");
    g->addWidget(caption("mqttLabel15", RzPanel11), 2, 0);
    g->addWidget(SEnableTxt, 2, 1);
    g->addWidget(caption("mqttLabel9", RzPanel11), 3, 0);
    g->addWidget(SClientsTxt, 3, 1);
    g->addWidget(caption("mqttLabel11", RzPanel11), 4, 0);
    g->addWidget(SMsgTxt, 4, 1);
    g->addWidget(SQosTxt, 4, 2);

    // The edited port text is stored in the options before the start call, and refresh then shows
    // whatever state that call left.
    connect(btnMqSvrStart, &QPushButton::clicked, this, [this] {
        mqtt_.options.portText = edtSvrPort->text().toStdString();
        mqtt_.btnMqSvrStartClick();
        refresh();
    });
    connect(btnMqSvrStop, &QPushButton::clicked, this, [this] {
        mqtt_.stopBroker();
        refresh();
    });
    connect(btnShowClient, &QPushButton::clicked, this, [this] { showClients(); });
    // The detailed-log box also decides whether showClients prints anything.
    connect(chkShowSvrLog, &QCheckBox::toggled, this,
            [this](bool on) { mqtt_.setDetailedLog(on); });
    connect(chkAllowEveryOne, &QCheckBox::toggled, this,
            [this](bool on) { mqtt_.setAllowAnonymous(on); });
    connect(cbbInnServer, &QCheckBox::toggled, this, [this] { syncOptions(); });
    return RzPanel11;
}

QWidget* TFMqttServer::buildClient() {
    RzPanel12 = named(new QGroupBox(this), "RzPanel12");
    RzPanel12->setAutoFillBackground(true);
    auto* g = new QGridLayout(RzPanel12);
    int column = 0;
    for (auto [button, name] : {std::pair{&btnClientStart, "btnClientStart"},
                                {&btnClientStop, "btnClientStop"},
                                {&btnClientSubs, "btnClientSubs"},
                                {&btnClientCancelSub, "btnClientCancelSub"},
                                {&btnClientShowSubs, "btnClientShowSubs"},
                                {&btnClientDisconn, "btnClientDisconn"},
                                {&btnClientRefresh, "btnClientRefresh"}}) {
        *button = named(new QPushButton(RzPanel12), name);
        // Fills a four-column grid in order: with seven buttons, indexes 0-3 land in row 0, and
        // 4-6 in row 1, so btnClientShowSubs at index 4 sits at row 1, column 0.
        g->addWidget(*button, column / 4, column % 4);
        ++column;
    }
    chkLocal = named(new QCheckBox(RzPanel12), "chkLocal");
    chkLocal->setChecked(true);
    chkRemote = named(new QCheckBox(RzPanel12), "chkRemote");
    CleanBox2 = named(new QCheckBox(RzPanel12), "CleanBox2");
    CleanBox2->setChecked(true);
    BounceBox2 = named(new QCheckBox(RzPanel12), "BounceBox2");
    RetainBox = named(new QCheckBox(RzPanel12), "RetainBox");
    rb1 = named(new QRadioButton(RzPanel12), "rb1");
    rb2 = named(new QRadioButton(RzPanel12), "rb2");
    rb3 = named(new QRadioButton(RzPanel12), "rb3");
    // mqtt_.qos() is used directly as the index, so it has to be 0, 1 or 2.
    const std::array<QRadioButton*, 3> qos = {rb1, rb2, rb3};
    qos[static_cast<std::size_t>(mqtt_.qos())]->setChecked(true);
    g->addWidget(chkLocal, 2, 0);
    g->addWidget(chkRemote, 2, 1);
    g->addWidget(CleanBox2, 2, 2);
    g->addWidget(BounceBox2, 2, 3);
    g->addWidget(RetainBox, 3, 0);
    g->addWidget(rb1, 3, 1);
    g->addWidget(rb2, 3, 2);
    g->addWidget(rb3, 3, 3);
    COnlineTxt = named(new QLabel(RzPanel12), "COnlineTxt");
    ClientIDTxt = named(new QLabel(RzPanel12), "ClientIDTxt");
    CEnableTxt = named(new QLabel(RzPanel12), "CEnableTxt");
    CMsgTxt = named(new QLabel(RzPanel12), "CMsgTxt");
    CQosTxt = named(new QLabel(RzPanel12), "CQosTxt");
    g->addWidget(CEnableTxt, 4, 0);
    g->addWidget(COnlineTxt, 4, 1);
    g->addWidget(ClientIDTxt, 4, 2);
    g->addWidget(CMsgTxt, 5, 0);
    g->addWidget(CQosTxt, 5, 1);
    // Shows the stored topics one per line; syncOptions reads them back from this text.
    TopicsTxt = named(new QPlainTextEdit(RzPanel12), "TopicsTxt");
    QStringList topics;
    for (const auto& t : mqtt_.options.topics) {
        topics << QString::fromStdString(t);
    }
    TopicsTxt->setPlainText(topics.join(QLatin1Char('\n')));
    TopicsTxt->setMaximumHeight(90);
    g->addWidget(TopicsTxt, 6, 0, 1, 4);

    // Options are synced first so the start sees the current checkboxes and topic list.
    connect(btnClientStart, &QPushButton::clicked, this, [this] {
        syncOptions();
        mqtt_.startClient();
        refresh();
    });
    // Disconnect and Stop share one handler.
    for (QPushButton* stop : {btnClientStop, btnClientDisconn}) {
        connect(stop, &QPushButton::clicked, this, [this] {
            mqtt_.stopClient();
            refresh();
        });
    }
    connect(btnClientSubs, &QPushButton::clicked, this, [this] {
        syncOptions();
        mqtt_.subscribeAll();
    });
    connect(btnClientCancelSub, &QPushButton::clicked, this, [this] {
        syncOptions();
        mqtt_.unsubscribeAll();
    });
    connect(btnClientShowSubs, &QPushButton::clicked, this, [this] {
        for (const auto& line : mqtt_.clientSessionListing()) {
            mmoLogClient->appendPlainText(QString::fromStdString(line));
        }
    });
    connect(btnClientRefresh, &QPushButton::clicked, this, [this] { showClients(); });
    // Local and remote exclude each other.
    connect(chkLocal, &QCheckBox::clicked, this, [this](bool on) {
        chkRemote->setChecked(!on);
        syncOptions();
    });
    connect(chkRemote, &QCheckBox::clicked, this, [this](bool on) {
        chkLocal->setChecked(!on);
        syncOptions();
    });
    for (QCheckBox* box : {CleanBox2, BounceBox2, RetainBox}) {
        connect(box, &QCheckBox::toggled, this, [this] { syncOptions(); });
    }
    for (int i = 0; i < 3; ++i) {
        // Only the button that turns on calls setQos: moving from rb1 to rb3 calls setQos(2) once,
        // and rb1's switch-off is ignored.
        connect(qos[static_cast<std::size_t>(i)], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) {
                mqtt_.setQos(i);
            }
        });
    }
    return RzPanel12;
}

QWidget* TFMqttServer::buildSends() {
    auto* box = named(new QGroupBox(this), "RzGroupBox1");
    auto* g = new QGridLayout(box);
    chkPub = named(new QCheckBox(box), "chkPub");
    chkPub->setChecked(true);
    chkPri = named(new QCheckBox(box), "chkPri");
    cbbTopicPri = named(new QComboBox(box), "cbbTopicPri");
    cbbTopicPri->setEditable(true);
    chkSendHex = named(new QCheckBox(box), "chkSendHex");
    chkTimer = named(new QCheckBox(box), "chkTimer");
    MsgBox = named(new QPlainTextEdit(box), "MsgBox");
    MsgBox->setMaximumHeight(60);
    btnClientSend = named(new QPushButton(box), "btnClientSend");
    JTxt = digitsOnly(named(new QLineEdit(box), "JTxt"));
    Edit1 = named(new QLineEdit(box), "Edit1");
    // These three keep the fixed English text given here, because kCaptions has no entry for them.
    btnClientSendON = named(new QPushButton(QStringLiteral("On"), box), "btnClientSendON");
    btnClientSendOFF = named(new QPushButton(QStringLiteral("Off"), box), "btnClientSendOFF");
    btnClientSendStatus =
        named(new QPushButton(QStringLiteral("Send"), box), "btnClientSendStatus");
    g->addWidget(chkPub, 0, 0);
    g->addWidget(chkPri, 0, 1);
    g->addWidget(cbbTopicPri, 0, 2);
    g->addWidget(chkSendHex, 0, 3);
    g->addWidget(MsgBox, 1, 0, 1, 4);
    g->addWidget(chkTimer, 2, 0);
    g->addWidget(btnClientSend, 2, 3);
    g->addWidget(JTxt, 3, 0);
    g->addWidget(btnClientSendON, 3, 1);
    g->addWidget(btnClientSendOFF, 3, 2);
    g->addWidget(Edit1, 4, 0, 1, 3);
    g->addWidget(btnClientSendStatus, 4, 3);

    // Public and Private exclude each other by the same clicked pattern as Local and Remote.
    connect(chkPub, &QCheckBox::clicked, this, [this](bool on) {
        chkPri->setChecked(!on);
        syncOptions();
    });
    connect(chkPri, &QCheckBox::clicked, this, [this](bool on) {
        chkPub->setChecked(!on);
        syncOptions();
    });
    connect(chkSendHex, &QCheckBox::toggled, this, [this] { syncOptions(); });
    connect(cbbTopicPri, &QComboBox::currentTextChanged, this, [this] { syncOptions(); });
    connect(btnClientSend, &QPushButton::clicked, this,
            [this] { mqtt_.testSend(qGbk(MsgBox->toPlainText())); });
    connect(chkTimer, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            tmrSend.start();
        } else {
            tmrSend.stop();
        }
    });
    // The panel number comes from JTxt, which accepts digits only and may be empty.
    connect(btnClientSendON, &QPushButton::clicked, this,
            [this] { mqtt_.panelState(JTxt->text().toStdString(), true); });
    connect(btnClientSendOFF, &QPushButton::clicked, this,
            [this] { mqtt_.panelState(JTxt->text().toStdString(), false); });
    connect(btnClientSendStatus, &QPushButton::clicked, this,
            [this] { mqtt_.panelText(JTxt->text().toStdString(), qGbk(Edit1->text())); });
    return box;
}

QWidget* TFMqttServer::buildConfig() {
    auto* box = named(new QGroupBox(this), "RzGroupBox2");
    auto* g = new QGridLayout(box);
    // Each pair is the edit's object name and its visible label; the order has to match the target
    // order in configFromFields.
    constexpr std::array<std::pair<const char*, const char*>, 7> fields = {{
        {"edtCFG_Head", "CFG_Head_4"},
        {"edtWifi_SSID", "Wifi_SSID_8"},
        {"edtWifi_Psw", "Wifi_Psw_12"},
        {"edtMqtt_Svr", "Mqtt_Server_20"},
        {"edtMqtt_Port", "Mqtt_Port_4"},
        {"edtMqtt_User", "Mqtt_User_8"},
        {"edtMqtt_Psw", "Mqtt_Psw_8"},
    }};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        g->addWidget(new QLabel(QString::fromLatin1(fields[i].second), box), static_cast<int>(i),
                     0);
        configFields[i] = named(new QLineEdit(box), fields[i].first);
        g->addWidget(configFields[i], static_cast<int>(i), 1);
    }
    // The head field starts with fixed text; the other six start empty.
    configFields[0]->setText(QStringLiteral("EEEE"));
    btnApplyCFG = named(new QPushButton(box), "btnApplyCFG");
    btnSendCFG = named(new QPushButton(box), "btnSendCFG");
    g->addWidget(btnApplyCFG, 7, 0);
    g->addWidget(btnSendCFG, 7, 1);
    // Apply hands the module the seven field values; Send takes no arguments from the page.
    connect(btnApplyCFG, &QPushButton::clicked, this,
            [this] { mqtt_.applyConfig(configFromFields()); });
    connect(btnSendCFG, &QPushButton::clicked, this, [this] { mqtt_.sendConfig(); });
    return box;
}

ConfigFields TFMqttServer::configFromFields() const {
    ConfigFields f;
    // Index i of configFields fills to[i]: 0 is head and 6 is password, so reordering one array
    // without the other swaps values between fields.
    std::array<std::string*, 7> to = {&f.head, &f.ssid, &f.wifiPassword, &f.host,
                                      &f.port, &f.user, &f.password};
    for (std::size_t i = 0; i < to.size(); ++i) {
        *to[i] = qGbk(configFields[i]->text());
    }
    return f;
}

// Copies every option on each call, whatever control triggered it, so the module always has the
// full current state of the page.
void TFMqttServer::syncOptions() {
    MqttOptions& o = mqtt_.options;
    o.innerServer = cbbInnServer->isChecked();
    o.retain = RetainBox->isChecked();
    o.cleanSession = CleanBox2->isChecked();
    o.remote = chkRemote->isChecked();
    o.publicTarget = chkPub->isChecked();
    o.hexContent = chkSendHex->isChecked();
    o.privateTopic = cbbTopicPri->currentText().toStdString();
    o.logV2 = chbDataV2->isChecked();
    o.logV1 = chbDataV1->isChecked();
    o.logOther = chbAMY->isChecked();
    o.logSetup = chbSetup->isChecked();
    o.showKeeplive = chbShowKeeplive->isChecked();
    o.showDevStatus = chbShowDevStatus->isChecked();
    o.topics.clear();
    // Trims each line and drops blank ones: the text "a\n\n  b " gives the topics "a" and "b".
    for (const QString& line : TopicsTxt->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            o.topics.push_back(line.trimmed().toStdString());
        }
    }
}

// The listing is cleared first and only refilled while Detailed Log is checked, so with the box
// off each call leaves it empty.
void TFMqttServer::showClients() {
    mmoClientList->clear();
    if (!chkShowSvrLog->isChecked()) {
        return;
    }
    for (const auto& line : mqtt_.brokerClientListing()) {
        mmoClientList->appendPlainText(QString::fromStdString(line));
    }
}

// Converts each last-seen time from the broker's clock to wall time: the wall time now minus how
// long ago the broker saw the device. If the broker clock reads 50000 ms and lastSeenMs is 47000,
// the device was seen 3000 ms before the current wall time.
void TFMqttServer::showRegistry() {
    const auto devices = mqtt_.registry();
    tblDevices->setRowCount(static_cast<int>(devices.size()));
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 monotonicNow = broker_->nowMs();
    for (int row = 0; row < static_cast<int>(devices.size()); ++row) {
        const WirelessDevice& d = devices[static_cast<std::size_t>(row)];
        const QDateTime seen =
            QDateTime::fromMSecsSinceEpoch(nowMs - (monotonicNow - d.lastSeenMs));
        const QString cells[] = {QString::fromStdString(d.id), QString::fromStdString(d.address),
                                 seen.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                 yesNo(d.online)};
        // Items are created only when missing and their text is set only when it differs, so
        // unchanged cells are left alone.
        for (int column = 0; column < 4; ++column) {
            auto* item = tblDevices->item(row, column);
            if (item == nullptr) {
                tblDevices->setItem(row, column, new QTableWidgetItem(cells[column]));
            } else if (item->text() != cells[column]) {
                item->setText(cells[column]);
            }
        }
    }
}

void TFMqttServer::refresh() {
    // Captions are reapplied only when the language differs from the one they were last set for.
    if (captionsFor_ != currentLanguage()) {
        applyCaptions();
    }
    const bool brokerOn = mqtt_.brokerRunning();
    btnMqSvrStart->setEnabled(!brokerOn);
    btnMqSvrStop->setEnabled(brokerOn);
    setStyleSheetOnChange(RzPanel11, brokerOn ? QStringLiteral("QGroupBox#RzPanel11 { "
                                                               "background: rgb(0,250,0); }")
                                              : QString());
    const bool clientOn = mqtt_.clientEnabled();
    btnClientStart->setEnabled(!clientOn);
    btnClientStop->setEnabled(clientOn);
    setStyleSheetOnChange(RzPanel12, clientOn ? QStringLiteral("QGroupBox#RzPanel12 { "
                                                               "background: rgb(0,250,0); }")
                                              : QString());
    const bool cloudOn = mqtt_.cloudStarted();
    btnCloudStart->setEnabled(!cloudOn);
    btnCloudStop->setEnabled(cloudOn);
    // The cloud panel turns green when the link is connected, not merely started, so a started
    // link still connecting has its buttons switched but no colour.
    setStyleSheetOnChange(RzPanel10, mqtt_.cloudConnected()
                                         ? QStringLiteral("QGroupBox#RzPanel10 { "
                                                          "background: rgb(0,250,0); }")
                                         : QString());
    const CloudSettings& cloud = mqtt_.cloud();
    // With no host configured the label reads "Cloud: -"; otherwise it shows host, port, queue and
    // heartbeat name.
    lblCloudTarget->setText(cloud.host.empty()
                                ? QStringLiteral("Cloud: -")
                                : QStringLiteral("Cloud: %1:%2 /queue/%3 %4")
                                      .arg(QString::fromStdString(cloud.host))
                                      .arg(cloud.port)
                                      .arg(gbkQ(cloud.queue))
                                      .arg(QString::fromStdString(mqtt_.cloudHeartbeatName())));
    lblCloudCounts->setText(QStringLiteral("RECE %1  SEND %2  Rx %3  Tx %4/%5  Q %6  Silence %7")
                                .arg(yesNo(mqtt_.cloudConnected()))
                                .arg(yesNo(mqtt_.cloudSenderConnected()))
                                .arg(mqtt_.cloudReceived())
                                .arg(mqtt_.cloudSent())
                                .arg(mqtt_.cloudFailed())
                                .arg(mqtt_.cloudQueued())
                                .arg(mqtt_.cloudSilence()));
    SEnableTxt->setText(yesNo(brokerOn));
    SClientsTxt->setText(QString::number(mqtt_.brokerClients()));
    SMsgTxt->setText(QString::fromStdString(mqtt_.brokerPacket()));
    SQosTxt->setText(QString::fromStdString(mqtt_.brokerQos()));
    CEnableTxt->setText(yesNo(clientOn));
    COnlineTxt->setText(yesNo(mqtt_.clientOnline()));
    ClientIDTxt->setText(mqtt_.clientOnline() ? QString::fromStdString(mqtt_.clientId())
                                              : QString());
    CMsgTxt->setText(QString::fromStdString(mqtt_.clientPacket()));
    CQosTxt->setText(QString::fromStdString(mqtt_.clientQos()));
    // The port edit is updated from the options only while it lacks focus, so text being typed is
    // never overwritten.
    if (const QString port = QString::fromStdString(mqtt_.options.portText);
        !edtSvrPort->hasFocus() && edtSvrPort->text() != port) {
        edtSvrPort->setText(port);
    }
    // The settings read after the page was made (at start and on Apply).
    for (auto [box, on] : {std::pair{chkAllowEveryOne, mqtt_.options.allowAnonymous},
                           {cbbInnServer, mqtt_.options.innerServer}}) {
        if (box->isChecked() != on) {
            // Blocking signals keeps this update from firing toggled, which would otherwise call
            // setAllowAnonymous or syncOptions and write the value straight back.
            const QSignalBlocker quiet(box);
            box->setChecked(on);
        }
    }
    const std::array<QRadioButton*, 3> qos = {rb1, rb2, rb3};
    // Blocked for the same reason: a toggled signal here would call setQos with the value just
    // read.
    if (!qos[static_cast<std::size_t>(mqtt_.qos())]->isChecked()) {
        const QSignalBlocker quiet(qos[static_cast<std::size_t>(mqtt_.qos())]);
        qos[static_cast<std::size_t>(mqtt_.qos())]->setChecked(true);
    }
    // Login and password are filled only while the login edit is empty, so later edits stay;
    // clearing the login refills both on the next refresh.
    if (edtSvrLogin->text().isEmpty()) {
        edtSvrLogin->setText(QString::fromStdString(mqtt_.user()));
        edtSvrPassword->setText(QString::fromStdString(mqtt_.password()));
    }
    // The table is rebuilt only when the broker's running state or its change count differs from
    // the pair last shown, so most refreshes skip it.
    if (const std::pair state{brokerOn, mqtt_.brokerChanges()}; registryShown_ != state) {
        registryShown_ = state;
        showRegistry();
    }
}

void TFMqttServer::applyCaptions() {
    // The language is recorded before the loop, which is what refresh compares against.
    captionsFor_ = currentLanguage();
    for (const CaptionEntry& c : kCaptions) {
        // findChild searches all descendants by object name, which is why every control in
        // kCaptions has to carry a unique name.
        setControlCaption(
            findChild<QObject*>(QString::fromLatin1(c.control.data(), qsizetype(c.control.size()))),
            pairQ(c.text.chinese, c.text.english));
    }
}

bool TFMqttServer::eventFilter(QObject* watched, QEvent* event) {
    // A double click in the client log clears it and is consumed; every other event goes on to
    // ModulePage.
    if (watched == mmoLogClient->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        mmoLogClient->clear();
        return true;
    }
    return ModulePage::eventFilter(watched, event);
}

} // namespace devctl::mqtt
