#pragma once

// A device's page on the operator window's device tabs. Each page lives with its device, in the
// device's qt/ folder, and registers itself under its module's name; the main window hosts the
// pages of the modules in the order of the module list.

#include "core/module.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace devctl {

// The window applies the language's captions to a page's controls by their object names.
class ModulePage : public QWidget {
  public:
    // Labels and buttons are laid out in rows of this many columns.
    static constexpr int kColumns = 6;

    ModulePage(const char* objectName, QWidget* parent);
    // Every slow tick: the page shows its module's state (labels repaint only on change).
    virtual void refresh() {}
    // The tab of the main window the page fills instead of taking a device tab of its own;
    // empty for a device tab.
    const QString& hostTab() const { return hostTab_; }

  protected:
    void dockInto(const char* tabName) { hostTab_ = QString::fromLatin1(tabName); }
    // A control that takes the whole width, in the next row below everything added so far.
    void addWideRow(QWidget* widget);
    // Status labels above the buttons, filling rows from the left: a label takes `columns` of a
    // row (a whole row by default) and starts a new row when it does not fit.
    QLabel* addLabel(const char* name, int columns = kColumns);
    // Test buttons, a row's columns to a row.
    QPushButton* addButton(const char* name, const char* fixedCaption = nullptr);
    // A label among the buttons, heading the buttons added after it: it starts a row below those
    // added so far (headings added one after another share a row while they fit) and takes
    // `columns` of it from the left, so that it stands over the first `columns` buttons below.
    QLabel* addHeading(const char* name, int columns = kColumns);
    // A row of check boxes below the buttons.
    std::vector<QCheckBox*>
    addCheckRow(const std::vector<std::pair<const char*, const char*>>& boxes);
    // A row of other controls (fields and their captions) among the check box rows, one column
    // each; the page owns them from here on.
    void addWidgetRow(const std::vector<QWidget*>& widgets);

  private:
    void nextButtonRow();

    QGridLayout* grid_;
    int labelRows_ = 0;
    int labelColumn_ = 0; // the next free column of the last label row
    // The place of the next button or heading: its row among the buttons' rows, and the column
    // it may take; whether that row holds headings.
    int buttonRow_ = 0;
    int buttonColumn_ = 0;
    bool headingRow_ = false;
    int checkRows_ = 0;
    QString hostTab_;
};

// Creates the page of one module; nullptr when the module is not of the page's kind.
using PageFactory = std::function<ModulePage*(Module& module, QWidget* parent)>;

// Called from a page's source file at start-up (a static initialiser). Returns true.
bool registerPage(std::string_view moduleName, PageFactory factory);
// Registers `Page`, built from a module of type `M`, under the module's name.
template <class Page, class M> bool registerPageFor(std::string_view moduleName) {
    return registerPage(moduleName, [](Module& m, QWidget* parent) -> ModulePage* {
        auto* module = dynamic_cast<M*>(&m);
        return module == nullptr ? nullptr : new Page(*module, parent);
    });
}
// The page factory of a module name, or nullptr when no page registered under it.
const PageFactory* findPage(std::string_view moduleName);

// Gives a control its caption by its kind: a page of a tab widget its tab text, a button or a
// check box its text, a label its text, a group box its title, a menu action its text.
void setControlCaption(QObject* control, const QString& text);

// Shows a status label, repainting only on a change: the loop refreshes every slow tick.
void showLabel(QLabel* label, const StatusLabel& l);
// Gives a widget a style sheet only when it differs from the one it has: every setStyleSheet
// polishes the widget and all its children anew, even with the same sheet.
void setStyleSheetOnChange(QWidget* widget, const QString& sheet);

} // namespace devctl
