#pragma once
// The "Bad Block View" page of the administrator panel: the tool's log, a
// tree with one top-level node per started port and the lines its jobs add,
// and the side panel with SaveToFile, ClearBuffer, ReviewBadBlk, the three
// check boxes that choose ReviewBadBlk's job (ListWhileFormating,
// BootLoadTest, EccTest) and the MinByte / MaxByte edits of the ECC test.
//
// The station's updates reach the tree through AddPortNode, AddLine and
// AppendToNode, on the GUI thread. The diagnostics connect the side panel's
// controls (their handlers, the tree's look, saving) in this class.

#include <array>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "ports/port_table.h"

namespace viduza::window {

class BadBlockViewPage final : public QWidget {
 public:
  explicit BadBlockViewPage(QWidget* parent);

  // The tree as the station fills it. A line or caption change for a port
  // whose node was cleared is dropped.
  void Clear();
  void AddPortNode(int port, const QString& caption);
  void AddLine(int port, const QString& text);  // port -1: a top-level line
  void AppendToNode(int port, const QString& text);

  QTreeWidget* badBlkView;
  QPushButton* saveToFile;
  QPushButton* clearBuffer;
  QPushButton* reviewBadBlk;
  QCheckBox* listWhileFormating;
  QCheckBox* bootLoadTest;
  QCheckBox* eccTest;
  QLineEdit* minByte;
  QLineEdit* maxByte;

 private:
  std::array<QTreeWidgetItem*, ports::kUsedPortCount> nodes_{};
};

}  // namespace viduza::window
