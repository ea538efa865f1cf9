#include "insert_coin_window.h"

#include "core/qt/qtext.h"

#include <QGridLayout>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace devctl::coins {

namespace {

constexpr int kColumns = 4;
constexpr int kOnTopMs = 1000;

QString lineText(std::string_view chinese, std::string_view english, int amount) {
    return pairQ(chinese, english) + QString::number(amount);
}

} // namespace

TFInsertCoin::TFInsertCoin(WithdrawalKeypad& keypad, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), keypad_(keypad) {
    setObjectName(QStringLiteral("FInsertCoin"));
    setModal(true);
    setMinimumWidth(480);
    QFont f = font();
    f.setPixelSize(28);
    setFont(f);
    auto* v = new QVBoxLayout(this);
    lblBalance = new QLabel(this);
    lblBalance->setObjectName(QStringLiteral("lblBalance"));
    lblBalance->setText(lineText("原有=", "Coin Bal=", keypad.balance()));
    lblLeft = new QLabel(this);
    lblLeft->setObjectName(QStringLiteral("lblLeft"));
    showLeft();
    v->addWidget(lblBalance);
    v->addWidget(lblLeft);
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < btnCoin.size(); ++i) {
        auto* b = new QPushButton(QString::fromStdString(keypad.caption(i)), this);
        // Tags 1..12, as the settings EnableNo_0..11 number them plus one.
        b->setObjectName(QStringLiteral("btnCoin%1").arg(i + 1));
        b->setEnabled(keypad.enabled(i));
        b->setMinimumSize(100, 64);
        const int at = static_cast<int>(i);
        grid->addWidget(b, at / kColumns, at % kColumns);
        connect(b, &QPushButton::clicked, this, [this, i] {
            if (keypad_.press(i)) {
                showLeft();
            }
        });
        btnCoin[i] = b;
    }
    v->addLayout(grid);
    btnOut = new QPushButton(pairQ("出币", "Out Token"), this);
    btnOut->setObjectName(QStringLiteral("btnOut"));
    btnOut->setMinimumHeight(64);
    connect(btnOut, &QPushButton::clicked, this, &QDialog::accept);
    v->addWidget(btnOut);
    // The customer screen may put other windows up: the keypad goes back on top each second.
    onTop_.setInterval(kOnTopMs);
    connect(&onTop_, &QTimer::timeout, this, [this] { raise(); });
    onTop_.start();
}

void TFInsertCoin::showLeft() {
    lblLeft->setText(lineText("剩余=", "Left=", keypad_.remaining()));
}

void TFInsertCoin::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* s = screen()) {
        const QRect g = s->geometry();
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
}

} // namespace devctl::coins
