#pragma once
// The "Bad Block View" page of the administrator panel: the tool's log, a
// tree with one top-level node per started port and the lines its jobs add
// (black background, white text unless a job chose another colour, every
// node expanded as its lines come), and the side panel with SaveToFile,
// ClearBuffer, ReviewBadBlk, the three check boxes that choose ReviewBadBlk's
// job (ListWhileFormating, BootLoadTest, EccTest; at most one checked) and
// the MinByte / MaxByte edits of the ECC test.
//
// The station's updates reach the tree through AddPortNode, AddLine,
// AppendToNode, SetNodeCaption and SetColour, on the GUI thread. The page
// keeps the rules of its own controls; what the station must learn (the
// options the jobs read, a ReviewBadBlk click) goes out through the
// callbacks the window sets.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "diagnostics/bad_block_tree.h"
#include "diagnostics/review_choice.h"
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
  void SetNodeCaption(int port, const QString& text);
  // The colour of the port's later lines and caption changes.
  void SetColour(int port, const QColor& colour);

  // Every node of the tree in order, with its level.
  std::vector<diagnostics::TreeLine> TreeLines() const;

  // SaveToFile: with at least one node, asks for a file and writes the tree
  // to it (a failed write is shown). ClearBuffer: removes every node.
  void SaveToFileClick();
  void ClearBufferClick();

  const diagnostics::ReviewChoice& Choice() const { return choice_; }

  // Set by the window. The boxes or edits changed (what jobs read); Review
  // BadBlk was clicked.
  std::function<void()> onOptionsChanged;
  std::function<void(diagnostics::DiagnosticJob)> onReview;
  // The save dialog (tests replace it): the chosen file, or empty when the
  // operator cancelled.
  std::function<QString()> askSaveFileName;
  // Shows why the tree could not be saved (tests replace it).
  std::function<void(const std::string&)> showSaveError;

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
  // The boxes and the caption as the choice has them.
  void ShowChoice();
  void OptionsChanged();

  diagnostics::ReviewChoice choice_;
  std::array<QTreeWidgetItem*, ports::kUsedPortCount> nodes_{};
  std::array<QColor, ports::kUsedPortCount> colours_{};
};

}  // namespace viduza::window
