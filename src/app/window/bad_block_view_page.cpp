#include "app/window/bad_block_view_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace viduza::window {

BadBlockViewPage::BadBlockViewPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabBadBlkView"));
  auto* layout = new QHBoxLayout(this);
  badBlkView = new QTreeWidget(this);
  badBlkView->setObjectName(QStringLiteral("BadBlkView"));
  badBlkView->setHeaderHidden(true);
  layout->addWidget(badBlkView, 1);

  auto* side = new QVBoxLayout();
  const auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    side->addWidget(b);
    return b;
  };
  const auto check = [&](const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), this);
    box->setObjectName(QString::fromLatin1(name));
    side->addWidget(box);
    return box;
  };
  saveToFile = button("SaveToFile", "SaveToFile");
  clearBuffer = button("ClearBuffer", "Clear Buffer");
  reviewBadBlk = button("ReviewBadBlk", "Review BadBlk");
  listWhileFormating = check("ListWhileFormating", "ListWhileFormating");
  bootLoadTest = check("BootLoadTest", "BootLoadTest");
  eccTest = check("EccTest", "ECC Test");
  auto* bytes = new QFormLayout();
  minByte = new QLineEdit(QStringLiteral("1"), this);
  minByte->setObjectName(QStringLiteral("MinByte"));
  maxByte = new QLineEdit(QStringLiteral("6"), this);
  maxByte->setObjectName(QStringLiteral("MaxByte"));
  bytes->addRow(QStringLiteral("ECC Byte From  :"), minByte);
  bytes->addRow(QStringLiteral("ECC Byte To :"), maxByte);
  side->addLayout(bytes);
  side->addStretch(1);
  layout->addLayout(side);
}

void BadBlockViewPage::Clear() {
  badBlkView->clear();
  nodes_.fill(nullptr);
}

void BadBlockViewPage::AddPortNode(int port, const QString& caption) {
  if (port < 0 || port >= ports::kUsedPortCount) return;
  auto* node = new QTreeWidgetItem(badBlkView, QStringList{caption});
  nodes_[static_cast<std::size_t>(port)] = node;
}

void BadBlockViewPage::AddLine(int port, const QString& text) {
  if (port < 0) {
    new QTreeWidgetItem(badBlkView, QStringList{text});
    return;
  }
  if (port >= ports::kUsedPortCount) return;
  QTreeWidgetItem* node = nodes_[static_cast<std::size_t>(port)];
  if (node == nullptr) return;
  new QTreeWidgetItem(node, QStringList{text});
  node->setExpanded(true);
}

void BadBlockViewPage::AppendToNode(int port, const QString& text) {
  if (port < 0 || port >= ports::kUsedPortCount) return;
  QTreeWidgetItem* node = nodes_[static_cast<std::size_t>(port)];
  if (node != nullptr) node->setText(0, node->text(0) + text);
}

}  // namespace viduza::window
