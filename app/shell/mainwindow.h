#pragma once

#include "app/controller.h"
#include "core/qt/module_page.h"
#include "devices/serial/qt/qt_serial_port.h"
#include "screens/attract/qt/attract_window.h"
#include "status/qt/endpoint.h"

#include <QPointer>
#include <QTranslator>
#include <QWidget>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace devctl {

class RestartTimer;
class Upgrader;

// The operator window. It shows the controller's state and passes the staff's clicks on; the
// logic lives in Controller.
class TfrmCtrlMain : public QWidget, public ControllerView, public MemoSink, public Platform {
    Q_OBJECT

  public:
    TfrmCtrlMain(const std::string& programDir, Clock& clock);
    ~TfrmCtrlMain() override;

    Controller& controller() { return *controller_; }
    // The program ends when its window closes; tests keep the application running.
    void setQuitOnClose(bool on) { quitOnClose_ = on; }
    // Looks a control up by its object name (for captions and tests).
    QObject* control(const QString& name) const;

    // ControllerView
    void applyCaptions() override;
    void setTitleText(const std::string& text) override;
    void setStartCaption(const std::string& text) override;
    std::vector<std::string> installedPrinters() override;
    void showPrinters(const std::vector<std::string>& printers) override;
    SetupValues setupValues() const override;
    void showSetupValues(const SetupValues& v) override;
    void showStatusLabels(const StatusLabels& labels) override;
    void showTitleColours(bool started) override;
    void showAttract() override;
    void startTimer() override;
    void setLblStatus(const std::string& text) override;

    // Platform
    std::unique_ptr<frontend::FrontendSocket> makeFrontendSocket(Logger& log) override;
    void attachFrontend(frontend::FrontendSocket& socket, frontend::FrontendLink& link) override;
    serial::SerialPortFactory& serialPorts() override { return serialPorts_; }

    // MemoSink
    void appendLine(Memo memo, const std::string& line) override;
    int lineCount(Memo memo) const override;
    void clear(Memo memo) override;

    // The exit question; true when the operator answers Yes.
    bool askExit();
    // The attract window while it is open.
    TFromDizidare* attract() const { return attract_; }
    Upgrader& upgrader() { return *AutoUpgraderPro1_; }
    void btnCheckUpgradeClick();

    void btnStartClick();
    void btnSetupApplyClick();
    void btnSetupCancelClick();
    void cbbPort1Click();
    void cbbTicketFormatChange();
    void mnuExitClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    template <class T> T* make(const QString& name, QWidget* parent);
    void buildTitleBar();
    void buildLogTab();
    void buildDebugPanel(QWidget* page);
    void buildDevicePages();
    void dockPages();
    void buildSetupTab();
    void buildTray();
    void wire();
    void formShow();
    void Timer1Timer();
    void syncSwitches();
    void setCaption(const QString& name, const QString& text);
    void applyQtTexts();
    QPlainTextEdit* memo(Memo memo) const;

    serial::QtSerialPortFactory serialPorts_;
    QTranslator qtTexts_; // Qt's own texts (message box buttons) in the interface language
    std::string programDir_;
    std::unique_ptr<Controller> controller_;
    // The status endpoint, when [Status] enables it; it goes before the controller.
    std::unique_ptr<status::StatusEndpoint> statusEndpoint_;
    QPointer<TFromDizidare> attract_;
    RestartTimer* restartTimer_ = nullptr;
    Upgrader* AutoUpgraderPro1_ = nullptr;
    bool quitOnClose_ = false;
    int titleStarted_ = -1; // the title colours last shown: -1 none yet, 0 stopped, 1 started

    QFrame* plTitle_ = nullptr;
    QLabel* plTitleCaption_ = nullptr;
    QFrame* plTitleRight_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLabel* lblTime_ = nullptr;
    QLabel* labIPAddr_ = nullptr;
    std::vector<QCheckBox*> switches_; // the debug view's switches
    std::vector<ModulePage*> pages_;   // the device pages, in module order
    QPushButton* btnStart_ = nullptr;
    QTabWidget* pcMain_ = nullptr;
    QTabWidget* pcShowLog_ = nullptr;
    QTabWidget* RzPageControl1_ = nullptr;
    QPlainTextEdit* mmRunLog_ = nullptr;
    QPlainTextEdit* mmDebug_ = nullptr;
    QComboBox* cbbTicketFormat_ = nullptr;
    QComboBox* cbbPrinterName_ = nullptr;
    QComboBox* cbbPaperSize_ = nullptr;
    QComboBox* cbbBillPrinter_ = nullptr;
    QSystemTrayIcon* RzTrayIcon1_ = nullptr;
    QMenu* ppTray_ = nullptr;
    QAction* mnuRestore_ = nullptr;
    QAction* mnuExit_ = nullptr;
    QTimer* Timer1_ = nullptr;
};

} // namespace devctl
