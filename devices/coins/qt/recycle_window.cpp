#include "recycle_window.h"

#include "core/qt/qtext.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace devctl::coins {

namespace {

// The kiosk's screen is 1080 pixels wide; the window sits in the middle of its lower half.
constexpr int kScreenWidth = 1080;
constexpr int kHalfHeight = 960;
constexpr int kSecondMs = 1000;
constexpr int kCountColumns = 3;

QString allCaption(ClearingWindow::AllCaption c) {
    switch (c) {
    case ClearingWindow::AllCaption::Shown:
        return pairQ("全部", "ALL");
    case ClearingWindow::AllCaption::All:
        return pairQ("全部", "All");
    case ClearingWindow::AllCaption::Pause:
        return pairQ("暂停", "Pause");
    case ClearingWindow::AllCaption::Stopping:
        return pairQ("等待出币机停止...", "Stoping");
    }
    return {};
}

} // namespace

TFRecylce::TFRecylce(ClearingWindow& window, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), window_(window) {
    setObjectName(QStringLiteral("FRecylce"));
    setModal(true);
    setMinimumWidth(520);
    QFont f = font();
    f.setPixelSize(24);
    setFont(f);
    auto* v = new QVBoxLayout(this);
    plRecycleTitle = new QLabel(pairQ("正在进行清机回收...", "Recylce..."), this);
    plRecycleTitle->setObjectName(QStringLiteral("plRecycleTitle"));
    plRecycleTitle->setAlignment(Qt::AlignCenter);
    plRecycleTitle->setFrameShape(QFrame::Panel);
    QFont title = f;
    title.setBold(true);
    title.setPixelSize(32);
    plRecycleTitle->setFont(title);
    v->addWidget(plRecycleTitle);

    auto* fields = new QGridLayout;
    labBalance = addField(fields, "应有", "labBalance");
    labRecycled = addField(fields, "回收", "labRecycled");
    labDifference = addField(fields, "差额", "labDifference");
    labBalance->setText(QString::number(window.balance()));
    labRecycled->setText(QStringLiteral("0"));
    labDifference->setText(QStringLiteral("0"));
    v->addLayout(fields);

    labPrompt = new QLabel(pairQ("  点击币数开始  ", "Click Number to Start"), this);
    labPrompt->setObjectName(QStringLiteral("labPrompt"));
    labPrompt->setAlignment(Qt::AlignCenter);
    v->addWidget(labPrompt);

    auto* counts = new QGridLayout;
    for (std::size_t i = 0; i < btnCount.size(); ++i) {
        const int count = ClearingWindow::kCounts[i];
        auto* b = new QPushButton(QString::number(count), this);
        b->setObjectName(QStringLiteral("btnCount%1").arg(count));
        b->setMinimumHeight(56);
        const int at = static_cast<int>(i);
        counts->addWidget(b, at / kCountColumns, at % kCountColumns);
        connect(b, &QPushButton::clicked, this, [this, i] {
            window_.pressCount(i);
            showState();
        });
        btnCount[i] = b;
    }
    v->addLayout(counts);

    auto* allRow = new QHBoxLayout;
    btnAll = new QPushButton(this);
    btnAll->setObjectName(QStringLiteral("btnAll"));
    btnAll->setMinimumHeight(56);
    connect(btnAll, &QPushButton::clicked, this, [this] {
        window_.pressAll();
        showState();
    });
    chkAuto = new QCheckBox(pairQ("自动", "Auto"), this);
    chkAuto->setObjectName(QStringLiteral("chkAuto"));
    connect(chkAuto, &QCheckBox::toggled, this, [this](bool on) { window_.setAuto(on); });
    labAutoCount = new QLabel(this);
    labAutoCount->setObjectName(QStringLiteral("labAutoCount"));
    allRow->addWidget(btnAll, 2);
    allRow->addWidget(chkAuto, 1);
    allRow->addWidget(labAutoCount, 1);
    v->addLayout(allRow);

    auto* closeRow = new QHBoxLayout;
    btnFinish = new QPushButton(pairQ("完成", "FInish"), this);
    btnFinish->setObjectName(QStringLiteral("btnFinish"));
    btnFinish->setMinimumHeight(56);
    connect(btnFinish, &QPushButton::clicked, this, [this] {
        tmrSecond.stop();
        if (window_.pressFinish()) {
            accept();
        }
    });
    btnCancel = new QPushButton(pairQ("退出", "Exit"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setMinimumHeight(56);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    closeRow->addWidget(btnFinish);
    closeRow->addWidget(btnCancel);
    v->addLayout(closeRow);

    tmrSecond.setInterval(kSecondMs);
    connect(&tmrSecond, &QTimer::timeout, this, [this] { tmrSecondTimer(); });
    tmrSecond.start();
    showState();
}

// The captions of the three fields are the window's own, in every language.
QLabel* TFRecylce::addField(QGridLayout* grid, const char* caption, const char* name) {
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
    auto* value = new QLabel(this);
    value->setObjectName(QString::fromLatin1(name));
    value->setFrameShape(QFrame::Box);
    grid->addWidget(value, row, 1);
    return value;
}

void TFRecylce::tmrSecondTimer() {
    window_.second();
    showState();
    raise();
}

void TFRecylce::showState() {
    for (QPushButton* b : btnCount) {
        b->setEnabled(window_.countsEnabled());
    }
    btnAll->setText(allCaption(window_.allCaption()));
    btnFinish->setEnabled(window_.finishEnabled());
    btnFinish->setStyleSheet(window_.finishGreen() ? QStringLiteral("background: rgb(0,200,0);")
                                                   : QString());
    if (window_.finishGreen() && window_.finishEnabled()) {
        btnFinish->setFocus();
    }
    const auto shown = window_.autoShown();
    labAutoCount->setVisible(shown.has_value());
    labAutoCount->setText(shown ? QString::number(*shown) : QString());
}

void TFRecylce::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    move((kScreenWidth - width()) / 2, (kHalfHeight - height()) / 2 + kHalfHeight);
}

} // namespace devctl::coins
