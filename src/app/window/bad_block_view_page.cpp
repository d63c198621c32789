/*
 * Builds the Bad Block View page and keeps its tree in step with the station's per-port calls. The
 * constructor lays out the tree and the side panel and wires each control: the three boxes go
 * through choice_ and ShowChoice, the byte edits go straight to onOptionsChanged, and ReviewBadBlk
 * sends choice_'s job to onReview. nodes_ and colours_ are indexed by port; AddPortNode fills a
 * slot, Clear empties all slots, and the line, append and caption calls write only into a filled
 * slot. SaveToFile walks the tree through TreeLines and passes the result to SaveTreeFile.
 */
#include "app/window/bad_block_view_page.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/window/window_questions.h"

namespace viduza::window {

BadBlockViewPage::BadBlockViewPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabBadBlkView"));
  auto* layout = new QHBoxLayout(this);
  badBlkView = new QTreeWidget(this);
  badBlkView->setObjectName(QStringLiteral("BadBlkView"));
  badBlkView->setHeaderHidden(true);
  badBlkView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  badBlkView->setStyleSheet(QStringLiteral("QTreeWidget { background-color: black; color: white; }"));
  layout->addWidget(badBlkView, 1);
  // Every port starts white, matching the stylesheet's text colour, so lines of a port that never
  // gets SetColour look like the rest of the tree.
  colours_.fill(Qt::white);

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

  // The default dialog returns an empty string on Cancel or with no file selected, which
  // SaveToFileClick takes as nothing to do.
  askSaveFileName = [this] {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilter(QStringLiteral("Text file (*.txt)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
  };
  showSaveError = [this](const std::string& text) { ShowWarning(this, text, "SaveToFile"); };

  // The boxes listen to clicked, so only the operator's clicks reach choice_. ShowChoice then sets
  // every box from choice_, which can uncheck the other two.
  connect(listWhileFormating, &QCheckBox::clicked, this, [this](bool checked) {
    choice_.ClickListWhileFormating(checked);
    ShowChoice();
  });
  connect(bootLoadTest, &QCheckBox::clicked, this, [this](bool checked) {
    choice_.ClickBootLoadTest(checked);
    ShowChoice();
  });
  connect(eccTest, &QCheckBox::clicked, this, [this](bool checked) {
    choice_.ClickEccTest(checked);
    ShowChoice();
  });
  // When KeptMinByteText returns other text, setText rewrites the edit and emits textChanged
  // again, so this handler runs a second time with the kept text and OptionsChanged runs for both
  // calls.
  connect(minByte, &QLineEdit::textChanged, this, [this](const QString& text) {
    const std::string kept = diagnostics::KeptMinByteText(text.toStdString());
    if (kept != text.toStdString()) minByte->setText(QString::fromStdString(kept));
    OptionsChanged();
  });
  connect(maxByte, &QLineEdit::textChanged, this, [this] { OptionsChanged(); });
  // With onReview unset, the click does nothing.
  connect(reviewBadBlk, &QPushButton::clicked, this, [this] {
    if (onReview) onReview(choice_.Job());
  });
  connect(clearBuffer, &QPushButton::clicked, this, [this] { ClearBufferClick(); });
  connect(saveToFile, &QPushButton::clicked, this, [this] { SaveToFileClick(); });
}

void BadBlockViewPage::ShowChoice() {
  // The blockers silence the boxes' signals while they are set from choice_. OptionsChanged then
  // runs once for the whole update.
  const QSignalBlocker a(listWhileFormating), b(bootLoadTest), c(eccTest);
  listWhileFormating->setChecked(choice_.ListWhileFormating());
  bootLoadTest->setChecked(choice_.BootLoadTest());
  eccTest->setChecked(choice_.EccTest());
  reviewBadBlk->setText(QString::fromStdString(choice_.Caption()));
  OptionsChanged();
}

void BadBlockViewPage::OptionsChanged() {
  if (onOptionsChanged) onOptionsChanged();
}

void BadBlockViewPage::Clear() {
  badBlkView->clear();
  // clear() deletes every item, so the slots are nulled to drop the now dangling pointers; later
  // calls for those ports are ignored until AddPortNode runs for them again.
  nodes_.fill(nullptr);
}

void BadBlockViewPage::ClearBufferClick() { Clear(); }

void BadBlockViewPage::AddPortNode(int port, const QString& caption) {
  if (port < 0 || port >= ports::kUsedPortCount) return;
  // A second call for the same port adds another top-level node and sends later lines to it; the
  // older node stays in the tree.
  auto* node = new QTreeWidgetItem(badBlkView, QStringList{caption});
  nodes_[static_cast<std::size_t>(port)] = node;
  // A new node resets the port's colour to white, so a colour chosen for the previous job does not
  // carry over.
  colours_[static_cast<std::size_t>(port)] = Qt::white;
}

void BadBlockViewPage::AddLine(int port, const QString& text) {
  // A negative port adds a top-level line that belongs to no node and keeps the default colour.
  if (port < 0) {
    new QTreeWidgetItem(badBlkView, QStringList{text});
    return;
  }
  if (port >= ports::kUsedPortCount) return;
  QTreeWidgetItem* node = nodes_[static_cast<std::size_t>(port)];
  if (node == nullptr) return;
  auto* line = new QTreeWidgetItem(node, QStringList{text});
  // The colour is taken when the line is added; a later SetColour does not recolour it.
  line->setForeground(0, colours_[static_cast<std::size_t>(port)]);
  node->setExpanded(true);
}

void BadBlockViewPage::AppendToNode(int port, const QString& text) {
  if (port < 0 || port >= ports::kUsedPortCount) return;
  QTreeWidgetItem* node = nodes_[static_cast<std::size_t>(port)];
  // Appends to the caption and leaves its colour as it is, unlike SetNodeCaption.
  if (node != nullptr) node->setText(0, node->text(0) + text);
}

void BadBlockViewPage::SetNodeCaption(int port, const QString& text) {
  if (port < 0 || port >= ports::kUsedPortCount) return;
  QTreeWidgetItem* node = nodes_[static_cast<std::size_t>(port)];
  if (node == nullptr) return;
  node->setText(0, text);
  // The caption takes the port's current colour.
  node->setForeground(0, colours_[static_cast<std::size_t>(port)]);
}

void BadBlockViewPage::SetColour(int port, const QColor& colour) {
  if (port < 0 || port >= ports::kUsedPortCount) return;
  // Only stored; it affects lines and captions set afterwards.
  colours_[static_cast<std::size_t>(port)] = colour;
}

std::vector<diagnostics::TreeLine> BadBlockViewPage::TreeLines() const {
  std::vector<diagnostics::TreeLine> lines;
  // Depth-first, each node before its children at one level deeper: a node "E:" with two lines
  // gives (0, "E:"), (1, first line), (1, second line). Every entry is written as White whatever
  // its colour on screen.
  const std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int level) {
    lines.push_back({level, item->text(0).toStdString(), production::TextColour::White});
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), level + 1);
  };
  for (int i = 0; i < badBlkView->topLevelItemCount(); ++i) walk(badBlkView->topLevelItem(i), 0);
  return lines;
}

void BadBlockViewPage::SaveToFileClick() {
  // With an empty tree no dialog opens.
  if (badBlkView->topLevelItemCount() == 0) return;
  QString path = askSaveFileName ? askSaveFileName() : QString();
  if (path.isEmpty()) return;
  // A name without a suffix gets ".txt": "log" becomes "log.txt", while "log.csv" is kept.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
  const std::string problem = diagnostics::SaveTreeFile(path.toStdString(), TreeLines());
  // SaveTreeFile's result is read as empty on success and as the text to show on failure.
  if (!problem.empty() && showSaveError) showSaveError(problem);
}

}  // namespace viduza::window
