#include "coin_page.h"

#include "devices/coins/qt/insert_coin_window.h"
#include "devices/coins/qt/recycle_window.h"

#include <QEvent>
#include <string_view>

namespace devctl::coins {

namespace {

// The deposit machine's status, the deposit total and the count share a row.
constexpr int kThird = 2;
// "模拟存币软件" stands over the two buttons that play the front-end.
constexpr int kFrontendButtons = 2;

// One page for the pair: it comes with the seller and needs the deposit machine beside it.
const bool registered = registerPage("seller", [](Module& m, QWidget* parent) -> ModulePage* {
    auto* seller = dynamic_cast<SellerModule*>(&m);
    if (seller == nullptr || seller->saver() == nullptr) {
        return nullptr;
    }
    return new CoinPage(*seller, *seller->saver(), parent);
});

// Captions that are not in the window's caption list stay as designed in every language.
const char* fixedCaption(std::string_view name) {
    if (name == "RzBitBtn2") {
        return "重复报告";
    }
    if (name == "Button14") {
        return "回复 成功";
    }
    if (name == "Button15") {
        return "回复  失败";
    }
    return nullptr;
}

} // namespace

CoinPage::CoinPage(SellerModule& seller, SaverModule& saver, QWidget* parent)
    : ModulePage("tabCoinMach", parent), seller_(seller), saver_(saver) {
    // Each device's status heads its own buttons.
    Label10 = addHeading("Label10");
    for (std::size_t i = 0; i < kSellerButtons.size(); ++i) {
        const SellerButtonInfo& b = kSellerButtons[i];
        sellerButtons[i] = addButton(b.name, fixedCaption(b.name));
        connect(sellerButtons[i], &QPushButton::clicked, this,
                [this, which = b.button] { seller_.seller().testButton(which); });
    }
    labSaveCoin = addHeading("labSaveCoin", kThird);
    labSaveCoinNum = addHeading("labSaveCoinNum", kThird);
    labHaveOut = addHeading("labHaveOut", kThird);
    const auto addSaverButton = [this](std::size_t i) {
        const SaverButtonInfo& b = kSaverButtons[i];
        saverButtons[i] = addButton(b.name, fixedCaption(b.name));
        connect(saverButtons[i], &QPushButton::clicked, this,
                [this, which = b.button] { saver_.saver().testButton(which); });
    };
    for (std::size_t i = 0; i < kSaverButtons.size(); ++i) {
        if (!playsFrontend(kSaverButtons[i].button)) {
            addSaverButton(i);
        }
    }
    // Two buttons of the page have no action.
    Button21 = addButton("Button21");
    Button22 = addButton("Button22");
    Button21->setEnabled(false);
    Button22->setEnabled(false);
    Label18 = addHeading("Label18", kFrontendButtons);
    for (std::size_t i = 0; i < kSaverButtons.size(); ++i) {
        if (playsFrontend(kSaverButtons[i].button)) {
            addSaverButton(i);
        }
    }
    Label10->installEventFilter(this);
    seller_.seller().setWindows(this);
}

bool CoinPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label10 && event->type() == QEvent::MouseButtonDblClick) {
        seller_.seller().Label10DblClick();
        return true;
    }
    return ModulePage::eventFilter(watched, event);
}

void CoinPage::refresh() {
    if (const auto label = seller_.statusLabel()) {
        showLabel(Label10, *label);
    }
    if (const auto label = saver_.statusLabel()) {
        showLabel(labSaveCoin, *label);
    }
    const QString total = QString::fromStdString(saver_.saver().labSaveCoinNum());
    if (labSaveCoinNum->text() != total) {
        labSaveCoinNum->setText(total);
    }
    const QString count = QString::fromStdString(saver_.saver().labHaveOut());
    if (labHaveOut->text() != count) {
        labHaveOut->setText(count);
    }
}

void CoinPage::showKeypad(WithdrawalKeypad& keypad) {
    window()->hide();
    TFInsertCoin dialog(keypad, window());
    dialog.exec();
}

void CoinPage::showClearing(ClearingWindow& clearing) {
    window()->hide();
    TFRecylce dialog(clearing, window());
    dialog.exec();
}

} // namespace devctl::coins
