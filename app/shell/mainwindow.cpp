#include "mainwindow.h"

#include "app/modules.h"
#include "core/captions.h"
#include "core/hostinfo.h"
#include "core/qt/qtext.h"
#include "core/version.h"
#include "frontend/qt/frontend_socket.h"
#include "upkeep/qt/restart_timer.h"
#include "upkeep/qt/upgrader.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace devctl {

namespace {

constexpr int kSlowTickMs = 100;
// The automatic upgrade check waits for the program to settle after its start.
constexpr int kUpgradeCheckDelayMs = 3000;

QIcon trayIconImage() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 120, 215));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(16);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("D"));
    return QIcon(pm);
}

void setText(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

template <class T> T* TfrmCtrlMain::make(const QString& name, QWidget* parent) {
    auto* w = new T(parent);
    w->setObjectName(name);
    return w;
}

QObject* TfrmCtrlMain::control(const QString& name) const {
    return findChild<QObject*>(name);
}

TfrmCtrlMain::TfrmCtrlMain(const std::string& programDir, Clock& clock)
    : QWidget(nullptr, Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      programDir_(programDir) {
    setObjectName(QStringLiteral("frmCtrlMain"));
    resize(1089, 706);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(14);
    setFont(f);
    controller_ = std::make_unique<Controller>(programDir, clock, *this, *this, programModules());
    controller_->logger.setMemoSink(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    buildTitleBar();
    root->addWidget(plTitle_);
    pcMain_ = make<QTabWidget>(QStringLiteral("pcMain"), this);
    pcMain_->setTabPosition(QTabWidget::West);
    pcMain_->setStyleSheet(QStringLiteral("QTabBar::tab { min-height: 48px; }"));
    root->addWidget(pcMain_, 1);
    buildLogTab();
    buildSetupTab();
    auto* mqtt = make<QWidget>(QStringLiteral("tsMqttSvr"), pcMain_);
    pcMain_->addTab(mqtt, QString());
    auto* about = make<QWidget>(QStringLiteral("tabAboutus"), pcMain_);
    pcMain_->addTab(about, QString());
    dockPages();
    buildTray();

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName(QStringLiteral("Timer1"));
    Timer1_->setTimerType(Qt::CoarseTimer);
    Timer1_->setInterval(kSlowTickMs);
    wire();
    controller_->formCreate();
    if (const status::StatusSettings s = controller_->statusSettings(); s.enable) {
        statusEndpoint_ = std::make_unique<status::StatusEndpoint>(controller_->logger);
        statusEndpoint_->start(s);
        statusEndpoint_->publish(controller_->statusSnapshot());
    }
    syncSwitches();
    controller_->autoRestart().RunScript = &RestartTimer::runDetached;
    restartTimer_ = new RestartTimer(controller_->autoRestart(), this);
    AutoUpgraderPro1_ =
        new Upgrader(controller_->logger, programDir_ + "/" + executableName(), this);
    AutoUpgraderPro1_->askUpgrade = [this](const QString& text) {
        return QMessageBox::question(this, QStringLiteral("LiveUpdate"), text) == QMessageBox::Yes;
    };
    AutoUpgraderPro1_->tell = [this](const QString& text) {
        QMessageBox::information(this, QStringLiteral("LiveUpdate"), text);
    };
    // The new program runs only after a restart; the restart saves what the close saves.
    AutoUpgraderPro1_->AutoUpgraderPro1EndUpgrade = [this] {
        controller_->restartNow();
    };
    QTimer::singleShot(kUpgradeCheckDelayMs, this,
                       [this] { AutoUpgraderPro1_->check(controller_->upgradeSettings(), true); });
}

TfrmCtrlMain::~TfrmCtrlMain() {
    delete attract_;
    controller_->logger.setMemoSink(nullptr);
}

void TfrmCtrlMain::buildTitleBar() {
    plTitle_ = make<QFrame>(QStringLiteral("plTitle"), this);
    plTitle_->setFixedHeight(40);
    auto* h = new QHBoxLayout(plTitle_);
    h->setContentsMargins(6, 2, 6, 2);
    lblStatus_ = make<QLabel>(QStringLiteral("lblStatus"), plTitle_);
    lblStatus_->setText(QStringLiteral("0000"));
    h->addWidget(lblStatus_);
    btnStart_ = make<QPushButton>(QStringLiteral("btnStart"), plTitle_);
    btnStart_->setVisible(false);
    h->addWidget(btnStart_);
    plTitleCaption_ = new QLabel(plTitle_);
    plTitleCaption_->setObjectName(QStringLiteral("plTitleCaption"));
    plTitleCaption_->setAlignment(Qt::AlignCenter);
    QFont tf = plTitleCaption_->font();
    tf.setPixelSize(18);
    tf.setBold(true);
    plTitleCaption_->setFont(tf);
    h->addWidget(plTitleCaption_, 1);
    plTitleRight_ = make<QFrame>(QStringLiteral("plTitleRight"), plTitle_);
    auto* r = new QHBoxLayout(plTitleRight_);
    r->setContentsMargins(4, 0, 4, 0);
    auto* gb = make<QRadioButton>(QStringLiteral("rbLangGB"), plTitleRight_);
    gb->setText(QStringLiteral("GB"));
    gb->setChecked(true);
    auto* big5 = make<QRadioButton>(QStringLiteral("rbBIG5"), plTitleRight_);
    big5->setText(QStringLiteral("BIG5"));
    auto* en = make<QRadioButton>(QStringLiteral("rbLangEn"), plTitleRight_);
    en->setText(QStringLiteral("English"));
    lblTime_ = make<QLabel>(QStringLiteral("lblTime"), plTitleRight_);
    lblTime_->setMinimumWidth(70);
    for (QWidget* w : {static_cast<QWidget*>(gb), static_cast<QWidget*>(big5),
                       static_cast<QWidget*>(en), static_cast<QWidget*>(lblTime_)}) {
        r->addWidget(w);
    }
    h->addWidget(plTitleRight_);
    auto* upgrade = make<QPushButton>(QStringLiteral("btnCheckUpgrade"), plTitle_);
    upgrade->setText(QStringLiteral("LiveUpdate"));
    h->addWidget(upgrade);
}

void TfrmCtrlMain::buildLogTab() {
    auto* tsLog = make<QWidget>(QStringLiteral("tsLog"), pcMain_);
    pcMain_->addTab(tsLog, QString());
    auto* v = new QVBoxLayout(tsLog);
    v->setContentsMargins(2, 2, 2, 2);
    pcShowLog_ = make<QTabWidget>(QStringLiteral("pcShowLog"), tsLog);
    pcShowLog_->setTabPosition(QTabWidget::South);
    v->addWidget(pcShowLog_);

    auto* tsRunLog = make<QWidget>(QStringLiteral("tsRunLog"), pcShowLog_);
    auto* rv = new QVBoxLayout(tsRunLog);
    mmRunLog_ = make<QPlainTextEdit>(QStringLiteral("mmRunLog"), tsRunLog);
    mmRunLog_->setReadOnly(true);
    rv->addWidget(mmRunLog_);
    pcShowLog_->addTab(tsRunLog, QString());

    auto* tsDebug = make<QWidget>(QStringLiteral("tsDebug"), pcShowLog_);
    buildDebugPanel(tsDebug);
    pcShowLog_->addTab(tsDebug, QString());

    auto* tsDebugAll = make<QWidget>(QStringLiteral("tsDebugAll"), pcShowLog_);
    pcShowLog_->addTab(tsDebugAll, QString());
}

void TfrmCtrlMain::buildDebugPanel(QWidget* page) {
    auto* v = new QVBoxLayout(page);
    auto* upper = new QWidget(page);
    auto* uv = new QVBoxLayout(upper);
    uv->setContentsMargins(0, 0, 0, 0);
    auto* row1 = new QHBoxLayout;
    labIPAddr_ = make<QLabel>(QStringLiteral("labIPAddr"), upper);
    row1->addWidget(labIPAddr_);
    auto* sendHex = make<QCheckBox>(QString::fromLatin1(kSendHexSwitch), upper);
    sendHex->setChecked(true);
    auto* showHex = make<QCheckBox>(QString::fromLatin1(kShowHexSwitch), upper);
    showHex->setChecked(true);
    row1->addWidget(sendHex);
    row1->addWidget(showHex);
    switches_ = {sendHex, showHex};
    row1->addStretch(1);
    uv->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    row2->addWidget(make<QLabel>(QStringLiteral("lblShowDebug"), upper));
    // One box per kind of device traffic; a module takes its switch by the box's name.
    for (const char* name : {"chkShowOutCard", "chkReadCard", "chkPOS", "chkIOCtrlLog",
                             "chkSaveTicketLog", "chkPrinter"}) {
        switches_.push_back(make<QCheckBox>(QString::fromLatin1(name), upper));
        row2->addWidget(switches_.back());
    }
    row2->addStretch(1);
    uv->addLayout(row2);
    RzPageControl1_ = make<QTabWidget>(QStringLiteral("RzPageControl1"), upper);
    RzPageControl1_->setFixedHeight(210);
    uv->addWidget(RzPageControl1_);
    v->addWidget(upper);
    buildDevicePages();
    mmDebug_ = make<QPlainTextEdit>(QStringLiteral("mmDebug"), page);
    mmDebug_->setReadOnly(true);
    v->addWidget(mmDebug_, 1);
}

// One page per device module, in the order of the module list; each page is built by its device.
void TfrmCtrlMain::buildDevicePages() {
    for (const auto& module : controller_->modules()) {
        const PageFactory* make = findPage(module->name());
        ModulePage* page = make != nullptr ? (*make)(*module, RzPageControl1_) : nullptr;
        if (page == nullptr) {
            continue;
        }
        pages_.push_back(page);
        if (page->hostTab().isEmpty()) {
            RzPageControl1_->addTab(page, QString());
        }
    }
}

// Pages that fill a tab of the main window instead of a device tab (the MQTT page) go there once
// every tab exists.
void TfrmCtrlMain::dockPages() {
    for (ModulePage* page : pages_) {
        if (page->hostTab().isEmpty()) {
            continue;
        }
        if (auto* host = findChild<QWidget*>(page->hostTab())) {
            auto* layout = host->layout() != nullptr ? host->layout() : new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(page);
        }
    }
}

void TfrmCtrlMain::buildSetupTab() {
    auto* tsSetup = make<QWidget>(QStringLiteral("tsSetup"), pcMain_);
    pcMain_->addTab(tsSetup, QString());
    auto* v = new QVBoxLayout(tsSetup);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(make<QPushButton>(QStringLiteral("btnSetupApply"), tsSetup));
    buttons->addWidget(make<QPushButton>(QStringLiteral("btnSetupCancel"), tsSetup));
    buttons->addStretch(1);
    v->addLayout(buttons);

    auto* gbNetwork = make<QGroupBox>(QStringLiteral("gbNetwork"), tsSetup);
    auto* ng = new QGridLayout(gbNetwork);
    ng->addWidget(make<QLabel>(QStringLiteral("Label15"), gbNetwork), 0, 0);
    ng->addWidget(make<QLineEdit>(QStringLiteral("edtServer"), gbNetwork), 0, 1);
    ng->addWidget(make<QLineEdit>(QStringLiteral("edtRemotePort"), gbNetwork), 0, 2);
    ng->addWidget(make<QLabel>(QStringLiteral("Label16"), gbNetwork), 0, 3);
    ng->addWidget(make<QLineEdit>(QStringLiteral("edtLocalPort"), gbNetwork), 0, 4);
    for (int i = 1; i <= 3; ++i) {
        ng->addWidget(make<QLineEdit>(QStringLiteral("edtTicket%1SN").arg(i), gbNetwork), 1, i);
    }
    ng->addWidget(make<QCheckBox>(QStringLiteral("chxSimCard"), gbNetwork), 2, 0, 1, 2);
    ng->addWidget(make<QCheckBox>(QStringLiteral("chxRFIDReader"), gbNetwork), 2, 2, 1, 2);
    v->addWidget(gbNetwork);

    auto* gbDev = make<QGroupBox>(QStringLiteral("GroupBoxTCP"), tsSetup);
    auto* g = new QGridLayout(gbDev);
    g->addWidget(make<QLabel>(QStringLiteral("Label3"), gbDev), 0, 1);
    g->addWidget(make<QLabel>(QStringLiteral("Label5"), gbDev), 0, 2);
    g->addWidget(make<QLabel>(QStringLiteral("Label2"), gbDev), 0, 3);
    // The four device rows: card dispenser, scanner, receipt printer, ticket printer.
    struct Row {
        const char* enable;
        const char* type;
        const char* port;
        const char* param;
        int typeIndex;
    };
    const Row rows[] = {
        {"chkCard", "cbbDevType1", "cbbPort1", "edtBaute1", 2},
        {"chkQRCode", "cbbDevType2", "cbbPort2", "edtBaute2", 4},
        {"chkReceiptRow", "cbbDevTypeReceipt", "cbbPortReceipt", "edtBauteReceipt", 6},
        {"chkTicket", "cbbDevTypeTicket", "cbbPortTicket", "edtBauteTicket", 7},
    };
    int r = 1;
    for (const Row& row : rows) {
        g->addWidget(make<QCheckBox>(QString::fromLatin1(row.enable), gbDev), r, 0);
        auto* type = make<QComboBox>(QString::fromLatin1(row.type), gbDev);
        type->setProperty("fixedIndex", row.typeIndex);
        type->setEnabled(false);
        g->addWidget(type, r, 1);
        auto* port = make<QComboBox>(QString::fromLatin1(row.port), gbDev);
        for (int i = 1; i <= 12; ++i) {
            port->addItem(QStringLiteral("COM%1").arg(i));
        }
        for (int i = 1; i <= 4; ++i) {
            port->addItem(QStringLiteral("USB%1").arg(i));
        }
        port->addItem(QStringLiteral("USBX"));
        if (row.typeIndex >= 6) {
            port->setCurrentText(QStringLiteral("USBX"));
        } else {
            port->setCurrentIndex(r - 1);
        }
        g->addWidget(port, r, 2);
        auto* param = make<QLineEdit>(QString::fromLatin1(row.param), gbDev);
        param->setText(QStringLiteral("9600,9,n,8,1"));
        g->addWidget(param, r, 3);
        ++r;
    }
    // The receipt row's enable box is the receipt switch itself.
    gbDev->findChild<QCheckBox*>(QStringLiteral("chkReceiptRow"))
        ->setObjectName(QStringLiteral("chkReceipt"));

    g->addWidget(make<QLabel>(QStringLiteral("Label1"), gbDev), r, 0);
    cbbTicketFormat_ = make<QComboBox>(QStringLiteral("cbbTicketFormat"), gbDev);
    g->addWidget(cbbTicketFormat_, r, 1);
    g->addWidget(make<QLabel>(QStringLiteral("Label28"), gbDev), r, 2);
    cbbPrinterName_ = make<QComboBox>(QStringLiteral("cbbPrinterName"), gbDev);
    g->addWidget(cbbPrinterName_, r++, 3);
    g->addWidget(make<QCheckBox>(QStringLiteral("chkAutoClosePrint"), gbDev), r, 0, 1, 2);
    g->addWidget(make<QCheckBox>(QStringLiteral("chkTicketCopy"), gbDev), r++, 2, 1, 2);
    g->addWidget(make<QLabel>(QStringLiteral("Label6"), gbDev), r, 0);
    auto* pointY = make<QLineEdit>(QStringLiteral("edtPointY"), gbDev);
    pointY->setToolTip(QStringLiteral("负数往左, 单位 0.1 mm"));
    g->addWidget(pointY, r, 1);
    g->addWidget(make<QLabel>(QStringLiteral("Label7"), gbDev), r, 2);
    auto* pointX = make<QLineEdit>(QStringLiteral("edtPointX"), gbDev);
    pointX->setToolTip(QStringLiteral("负数向上,  单位 0.1 mm"));
    g->addWidget(pointX, r++, 3);
    g->addWidget(make<QLabel>(QStringLiteral("Label14"), gbDev), r, 0);
    g->addWidget(make<QRadioButton>(QStringLiteral("rbCodeLeft"), gbDev), r, 1);
    g->addWidget(make<QRadioButton>(QStringLiteral("rbCodeRight"), gbDev), r, 2);
    g->addWidget(make<QPushButton>(QStringLiteral("Button1"), gbDev), r++, 3);
    g->addWidget(make<QLabel>(QStringLiteral("Label12"), gbDev), r, 0);
    cbbPaperSize_ = make<QComboBox>(QStringLiteral("cbbPaperSize"), gbDev);
    cbbPaperSize_->addItems({QStringLiteral("58mm"), QStringLiteral("80mm")});
    g->addWidget(cbbPaperSize_, r, 1);
    g->addWidget(make<QLabel>(QStringLiteral("Label13"), gbDev), r, 2);
    cbbBillPrinter_ = make<QComboBox>(QStringLiteral("cbbBillPrinter"), gbDev);
    g->addWidget(cbbBillPrinter_, r++, 3);
    v->addWidget(gbDev);
    v->addStretch(1);
}

void TfrmCtrlMain::buildTray() {
    ppTray_ = new QMenu(this);
    ppTray_->setObjectName(QStringLiteral("ppTray"));
    mnuRestore_ = ppTray_->addAction(QString());
    mnuRestore_->setObjectName(QStringLiteral("mnuRestore"));
    mnuExit_ = ppTray_->addAction(QString());
    mnuExit_->setObjectName(QStringLiteral("mnuExit"));
    RzTrayIcon1_ = new QSystemTrayIcon(trayIconImage(), this);
    RzTrayIcon1_->setObjectName(QStringLiteral("RzTrayIcon1"));
    RzTrayIcon1_->setContextMenu(ppTray_);
    RzTrayIcon1_->setToolTip(QStringLiteral("devctl"));
    RzTrayIcon1_->show();
    setWindowIcon(trayIconImage());
}

void TfrmCtrlMain::wire() {
    connect(Timer1_, &QTimer::timeout, this, &TfrmCtrlMain::Timer1Timer);
    connect(btnStart_, &QPushButton::clicked, this, &TfrmCtrlMain::btnStartClick);
    connect(qobject_cast<QPushButton*>(control(QStringLiteral("btnSetupApply"))),
            &QPushButton::clicked, this, &TfrmCtrlMain::btnSetupApplyClick);
    connect(qobject_cast<QPushButton*>(control(QStringLiteral("btnSetupCancel"))),
            &QPushButton::clicked, this, &TfrmCtrlMain::btnSetupCancelClick);
    // The setup page's test print prints what the operator sees: the page is applied first.
    connect(qobject_cast<QPushButton*>(control(QStringLiteral("Button1"))), &QPushButton::clicked,
            this, [this] {
                btnSetupApplyClick();
                if (!controller_->calls().call("printTestTicket")) {
                    controller_->logger.writeLog(kLogError, "Button1 no ticket printer");
                }
            });
    for (const char* name : {"cbbPort1", "cbbPort2", "cbbPortReceipt", "cbbPortTicket"}) {
        connect(qobject_cast<QComboBox*>(control(QString::fromLatin1(name))),
                &QComboBox::currentTextChanged, this, &TfrmCtrlMain::cbbPort1Click);
    }
    connect(cbbTicketFormat_, &QComboBox::currentIndexChanged, this,
            &TfrmCtrlMain::cbbTicketFormatChange);
    const std::pair<const char*, Language> langs[] = {
        {"rbLangGB", Language::GB}, {"rbBIG5", Language::BIG5}, {"rbLangEn", Language::English}};
    for (const auto& [name, lang] : langs) {
        auto* rb = qobject_cast<QRadioButton*>(control(QString::fromLatin1(name)));
        connect(rb, &QRadioButton::toggled, this, [this, l = lang](bool on) {
            if (on) {
                controller_->selectLanguage(l);
            }
        });
    }
    for (QCheckBox* box : switches_) {
        connect(box, &QCheckBox::toggled, this, &TfrmCtrlMain::syncSwitches);
    }
    connect(ppTray_, &QMenu::aboutToShow, this, [this] {
        controller_->ppTrayPopup();
        show();
    });
    connect(mnuRestore_, &QAction::triggered, this, [this] {
        showNormal();
        raise();
        activateWindow();
        controller_->mnuRestoreClick();
    });
    connect(mnuExit_, &QAction::triggered, this, &TfrmCtrlMain::mnuExitClick);
    connect(qobject_cast<QPushButton*>(control(QStringLiteral("btnCheckUpgrade"))),
            &QPushButton::clicked, this, &TfrmCtrlMain::btnCheckUpgradeClick);
}

std::unique_ptr<frontend::FrontendSocket> TfrmCtrlMain::makeFrontendSocket(Logger& log) {
    return std::make_unique<frontend::QtFrontendSocket>(log);
}

void TfrmCtrlMain::attachFrontend(frontend::FrontendSocket& socket, frontend::FrontendLink& link) {
    static_cast<frontend::QtFrontendSocket&>(socket).attach(link);
}

void TfrmCtrlMain::setLblStatus(const std::string& text) {
    lblStatus_->setText(QString::fromStdString(text));
}

// The debug view's switches follow their check boxes, by name.
void TfrmCtrlMain::syncSwitches() {
    for (QCheckBox* box : switches_) {
        controller_->logger.debugSwitch(box->objectName().toStdString()) = box->isChecked();
    }
}

void TfrmCtrlMain::setCaption(const QString& name, const QString& text) {
    setControlCaption(control(name), text);
}

void TfrmCtrlMain::applyCaptions() {
    applyQtTexts();
    setWindowTitle(pairQ(kWindowCaption.chinese, kWindowCaption.english) + QStringLiteral("----") +
                   QString::fromLatin1(kVersionText));
    cbbTicketFormat_->blockSignals(true);
    cbbTicketFormat_->clear();
    for (const TextPair& p : ticketFormatCaptions()) {
        cbbTicketFormat_->addItem(pairQ(p.chinese, p.english));
    }
    // The list shows the loaded setting again, not a choice that was never applied.
    cbbTicketFormat_->setCurrentIndex(controller_->settings.ticketFormat);
    cbbTicketFormat_->blockSignals(false);
    setTitleText(LangText(kTitle.chinese, kTitle.english));
    for (const CaptionEntry& e : operatorCaptions()) {
        if (e.control == "plTitle") {
            continue; // set above
        }
        if (e.control == "btnStart") {
            const TextPair& p = controller_->devicesStarted() ? kStop : kStart;
            setCaption(QStringLiteral("btnStart"), pairQ(p.chinese, p.english));
            continue;
        }
        setCaption(QString::fromLatin1(e.control.data(), static_cast<int>(e.control.size())),
                   pairQ(e.text.chinese, e.text.english));
    }
    for (const char* name :
         {"cbbDevType1", "cbbDevType2", "cbbDevTypeReceipt", "cbbDevTypeTicket"}) {
        auto* c = qobject_cast<QComboBox*>(control(QString::fromLatin1(name)));
        c->clear();
        for (const TextPair& p : deviceTypeCaptions()) {
            c->addItem(pairQ(p.chinese, p.english));
        }
        c->setCurrentIndex(c->property("fixedIndex").toInt());
        c->setEnabled(false);
    }
    qobject_cast<QCheckBox*>(control(QStringLiteral("chkTicketCopy")))
        ->setChecked(controller_->settings.ticketCopy);
}

void TfrmCtrlMain::setTitleText(const std::string& text) {
    plTitleCaption_->setText(langQ(text));
}

void TfrmCtrlMain::setStartCaption(const std::string& text) {
    btnStart_->setText(langQ(text));
}

std::vector<std::string> TfrmCtrlMain::installedPrinters() {
    std::vector<std::string> names;
    for (const QString& n : QPrinterInfo::availablePrinterNames()) {
        names.push_back(qGbk(n));
    }
    return names;
}

SetupValues TfrmCtrlMain::setupValues() const {
    auto text = [this](const char* n) {
        return qGbk(qobject_cast<QLineEdit*>(control(QString::fromLatin1(n)))->text());
    };
    auto checked = [this](const char* n) {
        return qobject_cast<QAbstractButton*>(control(QString::fromLatin1(n)))->isChecked();
    };
    SetupValues v;
    v.pointX = text("edtPointX");
    v.pointY = text("edtPointY");
    v.codeLeft = checked("rbCodeLeft");
    v.codeRight = checked("rbCodeRight");
    v.card = checked("chkCard");
    v.qrCode = checked("chkQRCode");
    v.ticket = checked("chkTicket");
    v.receipt = checked("chkReceipt");
    v.ticketCopy = checked("chkTicketCopy");
    v.simCard = checked("chxSimCard");
    v.rfid = checked("chxRFIDReader");
    v.autoClose = checked("chkAutoClosePrint");
    v.ticketFormat = cbbTicketFormat_->currentIndex();
    v.printerIndex = cbbPrinterName_->currentIndex();
    v.printerName = qGbk(cbbPrinterName_->currentText());
    v.paperSize = cbbPaperSize_->currentIndex();
    v.billPrinter = qGbk(cbbBillPrinter_->currentText());
    v.server = text("edtServer");
    v.remotePort = text("edtRemotePort");
    v.localPort = text("edtLocalPort");
    for (int i = 0; i < 3; ++i) {
        v.ticketSN[static_cast<std::size_t>(i)] =
            text(QStringLiteral("edtTicket%1SN").arg(i + 1).toLatin1().constData());
    }
    return v;
}

void TfrmCtrlMain::showPrinters(const std::vector<std::string>& printers) {
    for (QComboBox* c : {cbbPrinterName_, cbbBillPrinter_}) {
        c->clear();
        for (const auto& p : printers) {
            c->addItem(gbkQ(p));
        }
    }
}

void TfrmCtrlMain::showSetupValues(const SetupValues& v) {
    auto setText = [this](const char* n, const std::string& t) {
        qobject_cast<QLineEdit*>(control(QString::fromLatin1(n)))->setText(gbkQ(t));
    };
    auto setChecked = [this](const char* n, bool on) {
        qobject_cast<QAbstractButton*>(control(QString::fromLatin1(n)))->setChecked(on);
    };
    setText("edtPointX", v.pointX);
    setText("edtPointY", v.pointY);
    auto* left = qobject_cast<QRadioButton*>(control(QStringLiteral("rbCodeLeft")));
    auto* right = qobject_cast<QRadioButton*>(control(QStringLiteral("rbCodeRight")));
    if (v.codeLeft != v.codeRight) {
        (v.codeLeft ? left : right)->setChecked(true);
    }
    setChecked("chkCard", v.card);
    setChecked("chkQRCode", v.qrCode);
    setChecked("chkTicket", v.ticket);
    setChecked("chkReceipt", v.receipt);
    setChecked("chkTicketCopy", v.ticketCopy);
    setChecked("chxSimCard", v.simCard);
    setChecked("chxRFIDReader", v.rfid);
    setChecked("chkAutoClosePrint", v.autoClose);
    cbbTicketFormat_->setCurrentIndex(v.ticketFormat);
    cbbPaperSize_->setCurrentIndex(v.paperSize);
    setText("edtServer", v.server);
    setText("edtRemotePort", v.remotePort);
    setText("edtLocalPort", v.localPort);
    for (int i = 0; i < 3; ++i) {
        setText(QStringLiteral("edtTicket%1SN").arg(i + 1).toLatin1().constData(),
                v.ticketSN[static_cast<std::size_t>(i)]);
    }
    cbbPrinterName_->setCurrentIndex(v.printerIndex);
    cbbBillPrinter_->setCurrentIndex(cbbBillPrinter_->findText(gbkQ(v.billPrinter)));
    cbbTicketFormatChange();
}

void TfrmCtrlMain::showStatusLabels(const StatusLabels& l) {
    setText(lblTime_, QString::fromStdString(l.time));
    showLabel(labIPAddr_, l.frontend);
    for (ModulePage* page : pages_) {
        page->refresh();
    }
    if (statusEndpoint_) {
        statusEndpoint_->publish(controller_->statusSnapshot());
    }
}

void TfrmCtrlMain::showTitleColours(bool started) {
    if (titleStarted_ == static_cast<int>(started)) {
        return;
    }
    titleStarted_ = static_cast<int>(started);
    const QString start =
        started ? QStringLiteral("rgb(0,250,0)") : palette().color(QPalette::Button).name();
    const QString text =
        started ? QStringLiteral("blue") : palette().color(QPalette::WindowText).name();
    plTitle_->setStyleSheet(
        QStringLiteral("QFrame#plTitle { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 %1, stop:1 %2); } QLabel { color: %3; }")
            .arg(start, palette().color(QPalette::Button).name(), text));
    plTitleRight_->setStyleSheet(
        QStringLiteral("QFrame#plTitleRight { background: %1; color: %2; }")
            .arg(palette().color(QPalette::Button).name(),
                 palette().color(QPalette::WindowText).name()));
}

// The attract window covers the kiosk's screen; the operator window comes back by the tray menu.
void TfrmCtrlMain::showAttract() {
    if (attract_ == nullptr) {
        attract_ = new TFromDizidare(programDir_, controller_->logger);
    }
    hide();
    attract_->setWindowState(Qt::WindowNoState);
    attract_->setGeometry(attract_->x(), 20, 1400, 900);
    if (!attract_->isVisible()) {
        attract_->show();
    }
}

void TfrmCtrlMain::btnCheckUpgradeClick() {
    AutoUpgraderPro1_->check(controller_->upgradeSettings(), false);
}

void TfrmCtrlMain::startTimer() {
    Timer1_->start();
    btnStart_->setVisible(true);
}

QPlainTextEdit* TfrmCtrlMain::memo(Memo m) const {
    switch (m) {
    case Memo::RunLog:
        return mmRunLog_;
    case Memo::Debug:
        return mmDebug_;
    // The MQTT page's memos, wherever that page put them.
    case Memo::MqttCloud:
        return findChild<QPlainTextEdit*>(QStringLiteral("mmMQCloudLog"));
    case Memo::MqttServer:
        return findChild<QPlainTextEdit*>(QStringLiteral("mmoLogServer"));
    case Memo::MqttClient:
        return findChild<QPlainTextEdit*>(QStringLiteral("mmoLogClient"));
    case Memo::MqttSends:
        return findChild<QPlainTextEdit*>(QStringLiteral("mmMqttClientLog"));
    case Memo::None:
        break;
    }
    return nullptr;
}

void TfrmCtrlMain::appendLine(Memo m, const std::string& line) {
    if (QPlainTextEdit* e = memo(m)) {
        e->appendPlainText(memoQ(line));
    }
}

int TfrmCtrlMain::lineCount(Memo m) const {
    QPlainTextEdit* e = memo(m);
    if (e == nullptr || e->document()->isEmpty()) {
        return 0;
    }
    return e->document()->blockCount();
}

void TfrmCtrlMain::clear(Memo m) {
    if (QPlainTextEdit* e = memo(m)) {
        e->clear();
    }
}

// The buttons Qt draws itself (Yes and No of the exit question) take Qt's own translation for the
// interface language, from the qtbase catalogues of the Debian package qt6-translations-l10n;
// English is Qt's own language.
void TfrmCtrlMain::applyQtTexts() {
    QCoreApplication::removeTranslator(&qtTexts_);
    const Language lang = currentLanguage();
    if (lang == Language::English) {
        return;
    }
    const QString name =
        QStringLiteral("qtbase_") +
        (lang == Language::BIG5 ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN"));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!qtTexts_.load(name, dir)) {
        controller_->logger.writeLog(kLogError, "QtTranslation " + name.toStdString() +
                                                    " not found in " + dir.toStdString() +
                                                    ", Qt's buttons stay in English");
        return;
    }
    QCoreApplication::installTranslator(&qtTexts_);
}

bool TfrmCtrlMain::askExit() {
    QMessageBox box(QMessageBox::Question, pairQ(kExitCaption.chinese, kExitCaption.english),
                    pairQ(kExitQuestion.chinese, kExitQuestion.english),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box.exec() == QMessageBox::Yes;
}

void TfrmCtrlMain::btnStartClick() {
    controller_->btnStartClick();
}

void TfrmCtrlMain::btnSetupApplyClick() {
    controller_->btnSetupApplyClick();
}

void TfrmCtrlMain::btnSetupCancelClick() {
    controller_->btnSetupCancelClick();
}

void TfrmCtrlMain::cbbPort1Click() {
    const std::pair<const char*, const char*> rows[] = {{"cbbPort1", "edtBaute1"},
                                                        {"cbbPort2", "edtBaute2"},
                                                        {"cbbPortReceipt", "edtBauteReceipt"},
                                                        {"cbbPortTicket", "edtBauteTicket"}};
    for (const auto& [port, param] : rows) {
        const QString text =
            qobject_cast<QComboBox*>(control(QString::fromLatin1(port)))->currentText();
        qobject_cast<QWidget*>(control(QString::fromLatin1(param)))
            ->setVisible(text.contains(QStringLiteral("COM")));
    }
}

void TfrmCtrlMain::cbbTicketFormatChange() {
    const int i = cbbTicketFormat_->currentIndex();
    const bool show = i == 1 || i == 4 || i == 5;
    cbbPrinterName_->setVisible(show);
    qobject_cast<QWidget*>(control(QStringLiteral("Label28")))->setVisible(show);
}

void TfrmCtrlMain::mnuExitClick() {
    if (controller_->mnuExitClick([this] { return askExit(); })) {
        close();
    }
}

void TfrmCtrlMain::formShow() {
    if (const QScreen* s = screen()) {
        const QRect g = s->geometry();
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
    auto setTabVisible = [](QTabWidget* tabs, QObject* page, bool visible) {
        const int i = tabs->indexOf(qobject_cast<QWidget*>(page));
        if (i >= 0) {
            tabs->setTabVisible(i, visible);
        }
    };
    setTabVisible(RzPageControl1_, control(QStringLiteral("tabTicketPrint")), false);
    setTabVisible(RzPageControl1_, control(QStringLiteral("tabSaleCard")), false);
    // The MQTT tab shows once the MQTT page docks in it: staff see the wireless devices there.
    auto* mqttTab = qobject_cast<QWidget*>(control(QStringLiteral("tsMqttSvr")));
    setTabVisible(pcMain_, mqttTab, mqttTab->layout() != nullptr);
    setTabVisible(RzPageControl1_, control(QStringLiteral("tabTicketSave")), true);
    RzPageControl1_->setCurrentIndex(0);
    pcShowLog_->setCurrentIndex(1);
    qobject_cast<QWidget*>(control(QStringLiteral("RzBitBtn2")))->setVisible(true);
    cbbPort1Click();
}

void TfrmCtrlMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        formShow();
    }
}

void TfrmCtrlMain::closeEvent(QCloseEvent* event) {
    if (!controller_->formCloseQuery([this] { return askExit(); })) {
        event->ignore();
        return;
    }
    controller_->formClose();
    event->accept();
    if (quitOnClose_) {
        QApplication::quit();
    }
}

void TfrmCtrlMain::Timer1Timer() {
    controller_->loop.slowTick();
}

} // namespace devctl
