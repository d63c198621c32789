/*
 * Shows the code store model of the station's image and turns the page's controls into edits of
 * it. The constructor only builds the widgets and leaves the page disabled; Bind creates the
 * model, connects the controls and enables the page, so Bind must run before any edit. Each
 * handler calls one model method, reports the result through Say, redraws through ShowList and
 * ShowCodeType, and runs the changed callback. HexViewText renders the selected code for CodeView.
 */
#include "app/window/code_config_page.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <string>

namespace viduza::window {
namespace {

// Message numbers looked up in the station's catalogue for the delete question's caption and text.
constexpr std::uint32_t kMsgWarning = 0x8004;
constexpr std::uint32_t kMsgDeleteCodeType = 0x8050;

// setText is skipped when the text is already equal, so an edit that already shows it is not
// rewritten.
void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

QString HexViewText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() / 16 * 76);
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    char offset[24];
    // The offset of the line's first byte in at least five hex digits: the third line, at byte 32,
    // starts "00020 ".
    std::snprintf(offset, sizeof offset, "%05zX ", line);
    out += offset;
    std::string text;
    // A short last line is padded with three spaces per missing byte so its text column lines up:
    // 20 bytes give a second line of 4 bytes and 12 pads.
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
        // Only printable ASCII, 0x20 to 0x7E, appears as itself; every other byte shows as '.'.
        text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  " + text + "\n";
  }
  // Every character written is ASCII, so Latin-1 conversion keeps the text as it is.
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

CodeConfigPage::CodeConfigPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet4"));
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  codeTypeList = new QListWidget(this);
  codeTypeList->setObjectName(QStringLiteral("CodeTypeList"));
  codeTypeList->setFixedWidth(170);
  codeTypeEdit = new QLineEdit(this);
  codeTypeEdit->setObjectName(QStringLiteral("CodeTypeEdit"));
  codeTypeEdit->setMaxLength(static_cast<int>(settings::kCodeNameBytes));
  const auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(20);
    return b;
  };
  addCodeType = button("AddCodeType", "Add Code");
  delCodeType = button("DelCodeType", "Del Code");
  loadCode = button("LoadCode", "Load Code From File");
  codeCount = new QLineEdit(this);
  codeCount->setObjectName(QStringLiteral("CodeCount"));
  codeLength = new QLineEdit(this);
  codeLength->setObjectName(QStringLiteral("CodeLength"));
  norFlash = new QCheckBox(QStringLiteral("NorFlash"), this);
  norFlash->setObjectName(QStringLiteral("NorFlash"));
  norFlash->setToolTip(QStringLiteral("Seal the loaded code as NOR code"));
  codeView = new QPlainTextEdit(this);
  codeView->setObjectName(QStringLiteral("CodeView"));
  codeView->setReadOnly(true);
  codeView->setLineWrapMode(QPlainTextEdit::NoWrap);
  codeView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  message = new QLabel(this);
  message->setObjectName(QStringLiteral("CodeConfigMessage"));
  message->setWordWrap(true);
  message->setStyleSheet(QStringLiteral("color: #c00000"));

  auto* sizes = new QGridLayout();
  sizes->addWidget(new QLabel(QStringLiteral("Code Count"), this), 0, 0);
  sizes->addWidget(codeCount, 0, 1);
  sizes->addWidget(new QLabel(QStringLiteral("CodeLength(sec)"), this), 1, 0);
  sizes->addWidget(codeLength, 1, 1);
  sizes->addWidget(norFlash, 2, 0, 1, 2);
  auto* left = new QVBoxLayout();
  left->addWidget(codeTypeList, 1);
  left->addWidget(codeTypeEdit);
  left->addWidget(addCodeType);
  left->addWidget(delCodeType);
  left->addWidget(loadCode);
  left->addLayout(sizes);
  auto* right = new QVBoxLayout();
  right->addWidget(codeView, 1);
  right->addWidget(message);
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(2, 2, 2, 2);
  columns->addLayout(left);
  columns->addLayout(right, 1);

  chooseCodeFile = [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Load Code From File"), QString(),
                                                      QStringLiteral("Code files (*.img);;All files (*)"));
    return file;
  };
  // Disabled until Bind supplies a model; until then every handler would have none to use.
  setEnabled(false);
}

CodeConfigPage::~CodeConfigPage() = default;

void CodeConfigPage::Bind(app::TStation& station, app::IStationQuestions& questions, std::function<void()> changed) {
  station_ = &station;
  questions_ = &questions;
  changed_ = std::move(changed);
  // The model gets a query that asks station_ on each call whether any port is running.
  model_ = std::make_unique<settings::CodeConfigModel>(station.Image(), [this] { return station_->AnyPortRunning(); });
  setEnabled(true);

  connect(codeTypeList, &QListWidget::currentRowChanged, this, [this](int row) {
    // A row of -1, as when the list is emptied, is passed to the model as well; the old refusal
    // message is cleared on every selection change.
    model_->Select(row);
    message->clear();
    ShowCodeType();
  });
  // textEdited comes only from the operator's typing, so the setText calls in ShowCodeType do not
  // loop back into Rename.
  connect(codeTypeEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    const settings::AdminEdit edit = model_->Rename(text.toStdString());
    Say(edit);
    if (!edit) return;
    // The list entry shows the name as typed.
    if (QListWidgetItem* item = codeTypeList->currentItem()) item->setText(text);
    // Only an accepted rename reaches the changed callback.
    Changed();
  });
  connect(codeTypeEdit, &QLineEdit::editingFinished, this, [this] {
    // An edit left empty while an entry is selected is shown as kUnnamedCodeType and the list is
    // redrawn from the model.
    if (codeTypeEdit->text().isEmpty() && model_->Selected() >= 0) {
      codeTypeEdit->setText(QString::fromUtf8(settings::kUnnamedCodeType.data(),
                                              static_cast<qsizetype>(settings::kUnnamedCodeType.size())));
      ShowList();
    }
  });
  // One handler serves both size edits: length picks SetCodeLength, otherwise SetCodeCount. An
  // accepted size redraws the hex view from the model's code, and a refused one returns before the
  // changed callback.
  const auto size = [this](QLineEdit* sizeEdit, bool length) {
    connect(sizeEdit, &QLineEdit::textEdited, this, [this, length](const QString& text) {
      const std::string value = text.toStdString();
      const settings::AdminEdit edit = length ? model_->SetCodeLength(value) : model_->SetCodeCount(value);
      Say(edit);
      if (!edit) return;
      const QSignalBlocker block(codeView);
      codeView->setPlainText(HexViewText(model_->Code()));
      Changed();
    });
  };
  size(codeLength, true);
  size(codeCount, false);
  connect(addCodeType, &QPushButton::clicked, this, [this] {
    Say(model_->Add());
    ShowList();
    ShowCodeType();
    Changed();
  });
  connect(delCodeType, &QPushButton::clicked, this, [this] {
    // With nothing selected the question is not asked.
    if (model_->Selected() < 0) return;
    const app::MessageCatalogue& messages = station_->Messages();
    // Cancel leaves the store untouched.
    if (!questions_->Confirm(messages.GetMessageText(kMsgDeleteCodeType), messages.GetMessageText(kMsgWarning))) {
      return;
    }
    const settings::CodeConfigModel::DeleteOutcome outcome = model_->Delete();
    Say(outcome.edit);
    // Set after Say, so this note replaces the cleared message line: withoutCode {2, 5} shows
    // "...now have none: 2 5".
    if (outcome.edit && !outcome.withoutCode.empty()) {
      QString text = QStringLiteral("Flash types that used the deleted code now have none:");
      for (const std::size_t i : outcome.withoutCode) text += QStringLiteral(" %1").arg(i);
      message->setText(text);
    }
    ShowList();
    ShowCodeType();
    Changed();
  });
  connect(loadCode, &QPushButton::clicked, this, [this] {
    // With nothing selected no file dialog opens.
    if (model_->Selected() < 0) return;
    const QString file = chooseCodeFile();
    if (file.isEmpty()) return;
    // The NorFlash box is read at the moment of loading, so checking it later does not reseal code
    // already loaded.
    Say(model_->Load(std::filesystem::path(file.toStdString()),
                     norFlash->isChecked() ? settings::CodeSealKind::Nor : settings::CodeSealKind::Nand));
    ShowList();
    ShowCodeType();
    Changed();
  });

  Refresh();
}

void CodeConfigPage::Refresh() {
  if (!model_) return;
  // Selecting the current index again applies it to the image as it is now; when the selection is
  // then negative, the model reloads.
  model_->Select(model_->Selected());
  if (model_->Selected() < 0) model_->Reload();
  ShowList();
  ShowCodeType();
}

void CodeConfigPage::Changed() {
  if (changed_) changed_();
}

void CodeConfigPage::Say(const settings::AdminEdit& edit) {
  // An accepted edit clears the message line; a refused one shows its refusal text.
  if (edit) {
    message->clear();
  } else {
    message->setText(QString::fromStdString(edit.refusal));
  }
}

void CodeConfigPage::ShowList() {
  // The blocker keeps the rebuild from firing currentRowChanged, which would call Select and clear
  // the message.
  const QSignalBlocker block(codeTypeList);
  codeTypeList->clear();
  for (const std::string& name : model_->Names()) codeTypeList->addItem(QString::fromStdString(name));
  // A negative selection leaves no row current.
  codeTypeList->setCurrentRow(model_->Selected());
}

void CodeConfigPage::ShowCodeType() {
  // The model decides which of the three buttons may be used.
  const settings::CodeListEnabling e = model_->Enabling();
  addCodeType->setEnabled(e.add);
  delCodeType->setEnabled(e.remove);
  loadCode->setEnabled(e.load);
  const QSignalBlocker blockName(codeTypeEdit);
  const QSignalBlocker blockCount(codeCount);
  const QSignalBlocker blockLength(codeLength);
  SetText(codeTypeEdit, QString::fromStdString(model_->Name()));
  SetText(codeCount, QString::fromStdString(model_->CodeCountText()));
  SetText(codeLength, QString::fromStdString(model_->CodeLengthText()));
  codeView->setPlainText(HexViewText(model_->Code()));
}

}  // namespace viduza::window
