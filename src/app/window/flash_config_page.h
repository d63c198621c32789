#pragma once
// The "Flash Config" page of the administrator panel: the flash type list
// (FlashNameList) on the left, one control per field of the selected flash
// type in a scrolling panel on the right, the buttons MoveUp, MoveDown,
// AddFlash and DelFlash below, the list's context menu, and NoFAT.
//
// The widgets only show the core's flash type model and pass the
// operator's edits to it; the model's rules decide what each edit stores.
// Showing a record sets the widgets with their signals held, so showing
// never writes. A refused edit is named in the page's message line.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include "app/station/station.h"
#include "settings/flash_config_model.h"

namespace viduza::window {

class FlashConfigPage final : public QWidget {
 public:
  explicit FlashConfigPage(QWidget* parent);
  ~FlashConfigPage() override;

  // Connects the page to the station's image, ports and flash choice;
  // `questions` asks before a delete. Both must outlive the page.
  void Bind(app::TStation& station, app::IStationQuestions& questions);
  // The list again from the image (after a load or a switch of the file),
  // keeping the selection where it still names an entry; the CodeType and
  // ScanCode lists take the current code type names; the record is shown.
  void Refresh();

  // The control of a field by its name (a JumpBits mark is an item of
  // jumpBits instead); null when there is none of that kind.
  QLineEdit* Edit(std::string_view field) const;
  QCheckBox* Check(std::string_view field) const;
  QComboBox* List(std::string_view field) const;
  QListWidgetItem* JumpBit(std::string_view item) const;

  // Copy and paste of the context menu.
  void CopyClick();
  void PasteClick();

  QListWidget* flashNameList;
  QListWidget* jumpBits;
  QPushButton* selectAllJumpBits;
  QPushButton* deselectAllJumpBits;
  QPushButton* moveUp;
  QPushButton* moveDown;
  QPushButton* addFlash;
  QPushButton* delFlash;
  QCheckBox* noFat;
  QLabel* message;
  QMenu* popupMenu;
  QAction* addAction;
  QAction* deleteAction;
  QAction* copyAction;
  QAction* pasteAction;
  QAction* moveUpAction;
  QAction* moveDownAction;

 private:
  void ShowFlashType(const settings::FlashControl* except = nullptr);
  void ShowList();
  void ShowEnabling();
  void Apply(const settings::FlashControl& control, const std::string& text);
  void ApplyListChange(const settings::FlashConfigModel::ListChange& change);
  void Say(const settings::AdminEdit& edit);
  bool eventFilter(QObject* watched, QEvent* event) override;

  app::TStation* station_ = nullptr;
  app::IStationQuestions* questions_ = nullptr;
  std::unique_ptr<settings::FlashConfigModel> model_;
  std::map<std::string, QWidget*, std::less<>> controls_;
  std::map<QObject*, const settings::FlashControl*> hexEdits_;
  bool filling_ = false;
};

}  // namespace viduza::window
