/*
 * Lays out the progress panel's widgets in the CaptionPanel body, top to bottom: a grid of six
 * read-only summary fields in two rows, then per-port Disk buttons and PortBar bars beside a
 * column of five command buttons, then a foot strip with a coloured mark and a label. Disk buttons
 * and bars go into disks_ and bars_ by port, so Disk(port) and Bar(port) reach them. Summary edits
 * and command buttons are public fields for the owner to fill and connect. No signals are
 * connected here.
 */
#include "app/window/main_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace viduza::window {
namespace {

// Row colours alternate: even ports take green and odd ports blue, for both the Disk caption and
// the bar fill.
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kBlue(0x00, 0x00, 0xC0);

// Summary fields only display: they are read-only and, with NoFocus, never take keyboard focus.
QLineEdit* SummaryText(const char* name, QWidget* parent) {
  auto* text = new QLineEdit(parent);
  text->setObjectName(QString::fromLatin1(name));
  text->setReadOnly(true);
  text->setFocusPolicy(Qt::NoFocus);
  text->setFixedHeight(19);
  return text;
}

// Command buttons take no focus. The 44 px minimum height fits the two-line captions: the command,
// a newline, then the key.
QPushButton* Command(const char* name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFocusPolicy(Qt::NoFocus);
  button->setMinimumHeight(44);
  return button;
}

}  // namespace

MainPanel::MainPanel(QWidget* parent)
    : CaptionPanel(QStringLiteral("MainPanel"), QString::fromUtf8("量产进度界面"), false, parent) {
  // Summary strip: three label-and-text pairs in two lines.
  auto* summary = new QGridLayout();
  summary->setHorizontalSpacing(4);
  summary->setVerticalSpacing(2);
  // Each pair puts its label in grid column 2*column and its edit in 2*column+1, and only edit
  // columns stretch. For example, pair(1, 2, ...) puts the label at row 1, column 4 and the edit
  // at column 5. `text` is a reference, so the member pointer itself is assigned.
  const auto pair = [&](int row, int column, const char* labelName, const char* caption, QLineEdit*& text,
                        const char* textName) {
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setObjectName(QString::fromLatin1(labelName));
    text = SummaryText(textName, this);
    summary->addWidget(label, row, column * 2);
    summary->addWidget(text, row, column * 2 + 1);
    summary->setColumnStretch(column * 2 + 1, 1);
  };
  pair(0, 0, "FlashTypeLabel", "闪存型号:", flashTypeText, "FlashTypeText");
  pair(0, 1, "ScanLevelLabel", "扫描级别:", scanLevelText, "ScanLevelText");
  pair(0, 2, "EccOpenLabel", "Ecc 开放:", eccOpenText, "EccOpenText");
  pair(1, 0, "VInfoLabel", "厂商信息:", vInfoText, "VInfoText");
  pair(1, 1, "PInfoLabel", "产品信息:", pInfoText, "PInfoText");
  pair(1, 2, "DiskTypeLabel", "分区类型:", diskTypeText, "DiskTypeText");
  Body()->addLayout(summary);

  // The port rows and the command column.
  auto* middle = new QHBoxLayout();
  auto* rows = new QGridLayout();
  rows->setHorizontalSpacing(3);
  rows->setVerticalSpacing(1);
  // The grid row equals the port number, and kUsedPortCount also sizes disks_ and bars_, so every
  // index here is in range.
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    const bool even = port % 2 == 0;
    auto* disk = new QPushButton(this);
    disk->setObjectName(QStringLiteral("Disk%1").arg(port));
    disk->setEnabled(false);
    disk->setFocusPolicy(Qt::NoFocus);
    disk->setFixedSize(34, 20);
    QFont bold = disk->font();
    bold.setBold(true);
    disk->setFont(bold);
    QPalette palette = disk->palette();
    palette.setColor(QPalette::ButtonText, even ? kGreen : kBlue);
    disk->setPalette(palette);
    auto* bar = new PortBar(even ? kGreen : kBlue, this);
    bar->setObjectName(QStringLiteral("p%1").arg(port));
    bar->setFixedHeight(20);
    rows->addWidget(disk, port, 0);
    rows->addWidget(bar, port, 1);
    disks_[static_cast<std::size_t>(port)] = disk;
    bars_[static_cast<std::size_t>(port)] = bar;
  }
  middle->addLayout(rows, 1);
  auto* commands = new QVBoxLayout();
  startAll = Command("StartAll", QString::fromUtf8("全部开始\nSpace"), this);
  stopAll = Command("StopAll", QString::fromUtf8("全部停止\nCtrlC"), this);
  // Stop All starts disabled, while the other four commands start enabled.
  stopAll->setEnabled(false);
  setupBtn = Command("SetupBtn", QString::fromUtf8("信息设置\nCtrlS"), this);
  helpMe = Command("HelpMe", QString::fromUtf8("使用手册\nCtrlH"), this);
  exitBtn = Command("ExitBtn", QString::fromUtf8("退出程序\nESC"), this);
  for (QPushButton* button : {startAll, stopAll, setupBtn, helpMe, exitBtn}) {
    button->setFixedWidth(96);
    commands->addWidget(button);
  }
  // The stretch keeps the buttons packed at the top of the column.
  commands->addStretch(1);
  middle->addLayout(commands);
  Body()->addLayout(middle, 1);

  // The strip at the foot: a small mark and the support text.
  auto* foot = new QHBoxLayout();
  auto* mark = new QLabel(this);
  mark->setObjectName(QStringLiteral("Image1"));
  mark->setFixedSize(14, 14);
  // The label fills its background only with autoFillBackground set, so without it the Window
  // colour below would not show.
  mark->setAutoFillBackground(true);
  QPalette markPalette = mark->palette();
  markPalette.setColor(QPalette::Window, QColor(0x2F, 0x5F, 0x9F));
  mark->setPalette(markPalette);
  footText = new QLabel(QString::fromUtf8("如有任何问题,或有增值开发需求,请直接联系技术支持人员  "), this);
  footText->setObjectName(QStringLiteral("FootLabel"));
  foot->addWidget(mark);
  foot->addWidget(footText, 1);
  Body()->addLayout(foot);
}

}  // namespace viduza::window
