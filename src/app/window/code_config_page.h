#pragma once
// The "Code Config" page of the administrator panel: the code type list
// (CodeTypeList), the name edit (CodeTypeEdit), "Add Code", "Del Code",
// "Load Code From File", CodeCount and CodeLength, the NorFlash box that
// chooses how loaded code is sealed, and a read-only hexadecimal view of
// the selected code (CodeView).
//
// The widgets only show the core's code store model and pass the
// operator's edits to it. A refused edit is named in the page's message
// line.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "app/station/station.h"
#include "settings/code_config_model.h"

namespace viduza::window {

class CodeConfigPage final : public QWidget {
 public:
  explicit CodeConfigPage(QWidget* parent);
  ~CodeConfigPage() override;

  // Connects the page to the station's image; `questions` asks before a
  // delete; `changed` runs after every change of the store (the Flash
  // Config page shows code type names and indexes). All must outlive the
  // page.
  void Bind(app::TStation& station, app::IStationQuestions& questions, std::function<void()> changed);
  // The list again from the image, keeping the selection where it still
  // names an entry.
  void Refresh();

  // Asks for the code file to load (empty: cancelled). The open dialog
  // unless replaced.
  std::function<QString()> chooseCodeFile;

  QListWidget* codeTypeList;
  QLineEdit* codeTypeEdit;
  QPushButton* addCodeType;
  QPushButton* delCodeType;
  QPushButton* loadCode;
  QLineEdit* codeCount;
  QLineEdit* codeLength;
  QCheckBox* norFlash;
  QPlainTextEdit* codeView;
  QLabel* message;

 private:
  void ShowCodeType();
  void ShowList();
  void Say(const settings::AdminEdit& edit);
  void Changed();

  app::TStation* station_ = nullptr;
  app::IStationQuestions* questions_ = nullptr;
  std::function<void()> changed_;
  std::unique_ptr<settings::CodeConfigModel> model_;
};

// The hexadecimal view of code bytes: 16 to a line after the offset, then
// the printable ones as text.
QString HexViewText(std::span<const std::uint8_t> bytes);

}  // namespace viduza::window
