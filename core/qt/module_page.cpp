#include "module_page.h"

#include "core/qt/qtext.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <map>
#include <string>

namespace devctl {

namespace {

// Labels take the first rows, buttons the rows from here, check boxes the rows after those.
constexpr int kButtonRow = 10;
constexpr int kCheckRow = 40;

std::map<std::string, PageFactory, std::less<>>& registry() {
    static std::map<std::string, PageFactory, std::less<>> pages;
    return pages;
}

} // namespace

ModulePage::ModulePage(const char* objectName, QWidget* parent)
    : QWidget(parent), grid_(new QGridLayout(this)) {
    setObjectName(QString::fromLatin1(objectName));
    grid_->setRowStretch(99, 1);
}

QLabel* ModulePage::addLabel(const char* name, int columns) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    if (labelRows_ == 0 || labelColumn_ + columns > kColumns) {
        ++labelRows_;
        labelColumn_ = 0;
    }
    grid_->addWidget(label, labelRows_ - 1, labelColumn_, 1, columns);
    labelColumn_ += columns;
    return label;
}

QPushButton* ModulePage::addButton(const char* name, const char* fixedCaption) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    if (fixedCaption != nullptr) {
        button->setText(QString::fromUtf8(fixedCaption));
    }
    if (headingRow_ || buttonColumn_ == kColumns) {
        nextButtonRow();
    }
    grid_->addWidget(button, kButtonRow + buttonRow_, buttonColumn_++);
    return button;
}

QLabel* ModulePage::addHeading(const char* name, int columns) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    if (!headingRow_ || buttonColumn_ + columns > kColumns) {
        nextButtonRow();
        headingRow_ = true;
    }
    grid_->addWidget(label, kButtonRow + buttonRow_, buttonColumn_, 1, columns);
    buttonColumn_ += columns;
    return label;
}

void ModulePage::nextButtonRow() {
    // The first row is free until something takes a column of it.
    if (buttonColumn_ > 0) {
        ++buttonRow_;
    }
    buttonColumn_ = 0;
    headingRow_ = false;
}

std::vector<QCheckBox*>
ModulePage::addCheckRow(const std::vector<std::pair<const char*, const char*>>& boxes) {
    std::vector<QCheckBox*> row;
    int column = 0;
    for (const auto& [name, caption] : boxes) {
        auto* box = new QCheckBox(QString::fromUtf8(caption), this);
        box->setObjectName(QString::fromLatin1(name));
        grid_->addWidget(box, kCheckRow + checkRows_, column++);
        row.push_back(box);
    }
    ++checkRows_;
    return row;
}

void ModulePage::addWidgetRow(const std::vector<QWidget*>& widgets) {
    int column = 0;
    for (QWidget* w : widgets) {
        grid_->addWidget(w, kCheckRow + checkRows_, column++);
    }
    ++checkRows_;
}

void ModulePage::addWideRow(QWidget* widget) {
    grid_->addWidget(widget, kCheckRow + checkRows_, 0, 1, kColumns);
    ++checkRows_;
}

void setControlCaption(QObject* o, const QString& text) {
    if (auto* tabPage = qobject_cast<QWidget*>(o);
        tabPage != nullptr && tabPage->parentWidget() != nullptr) {
        if (auto* tabs = qobject_cast<QTabWidget*>(tabPage->parentWidget()->parentWidget())) {
            const int i = tabs->indexOf(tabPage);
            if (i >= 0) {
                tabs->setTabText(i, text);
                return;
            }
        }
    }
    if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        b->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(o)) {
        l->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
        g->setTitle(text);
    } else if (auto* a = qobject_cast<QAction*>(o)) {
        a->setText(text);
    }
}

bool registerPage(std::string_view moduleName, PageFactory factory) {
    registry()[std::string(moduleName)] = std::move(factory);
    return true;
}

const PageFactory* findPage(std::string_view moduleName) {
    const auto it = registry().find(moduleName);
    return it == registry().end() ? nullptr : &it->second;
}

void showLabel(QLabel* label, const StatusLabel& l) {
    const QString text = langQ(l.text);
    if (label->text() != text) {
        label->setText(text);
    }
    const QColor colour = l.red ? QColor(255, 0, 0) : QColor(0, 128, 0);
    if (label->palette().color(QPalette::WindowText) != colour) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
}

void setStyleSheetOnChange(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) {
        widget->setStyleSheet(sheet);
    }
}

} // namespace devctl
