/*
 * Builds a page of per-field controls from settings::FlashControls() and sends every operator edit
 * to a FlashConfigModel created in Bind, which decides what is stored; the page then redraws from
 * the model. The constructor only creates widgets and leaves the page disabled. Bind must run
 * before CopyClick or PasteClick, and Refresh returns early until it has. Controls are found by
 * field name through controls_, and the JumpBits marks by their item text. filling_ and
 * QSignalBlockers keep the redraws in ShowList and ShowFlashType from feeding back into Apply.
 * Accepted edits are reported to the station so its flash choice and ports follow.
 */
#include "app/window/flash_config_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace viduza::window {
namespace {

using settings::ControlKind;
using settings::FlashControl;

constexpr std::uint32_t kMsgWarning = 0x8004;
constexpr std::uint32_t kMsgDeleteFlashType = 0x8051;

// Takes the pointer and length of the view, so the text need not be null-terminated.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Writes only on a real change, because QLineEdit::setText moves the cursor and clears the undo
// history; re-showing an unchanged field would otherwise disturb the operator's typing.
void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

FlashConfigPage::FlashConfigPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet5"));
  QFont small = font();
  small.setPointSize(8);
  setFont(small);

  flashNameList = new QListWidget(this);
  flashNameList->setObjectName(QStringLiteral("FlashNameList"));
  flashNameList->setFixedWidth(140);
  // The menu is popped up by the customContextMenuRequested handler connected in Bind.
  flashNameList->setContextMenuPolicy(Qt::CustomContextMenu);
  const auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(20);
    return b;
  };
  moveUp = button("MoveUp", "Move Up");
  moveDown = button("MoveDown", "Move Down");
  addFlash = button("AddFlash", " Add");
  delFlash = button("DelFlash", " Delete");
  noFat = new QCheckBox(QStringLiteral(" NoFAT"), this);
  noFat->setObjectName(QStringLiteral("NoFAT"));
  noFat->setToolTip(QStringLiteral("Don't create File system"));

  popupMenu = new QMenu(this);
  popupMenu->setObjectName(QStringLiteral("PopupMenu"));
  addAction = popupMenu->addAction(QStringLiteral("Add Flash Type"));
  deleteAction = popupMenu->addAction(QStringLiteral("Delete Flash Type"));
  copyAction = popupMenu->addAction(QStringLiteral("Copy Flash Type"));
  pasteAction = popupMenu->addAction(QStringLiteral("Paste Flash Type"));
  moveUpAction = popupMenu->addAction(QStringLiteral("Move Up"));
  moveDownAction = popupMenu->addAction(QStringLiteral("Move Down"));

  // One control per field, two to a row; the JumpBits marks in a list of
  // their own.
  auto* fields = new QWidget();
  fields->setObjectName(QStringLiteral("Panel12"));
  auto* grid = new QGridLayout(fields);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(1);
  jumpBits = new QListWidget(fields);
  jumpBits->setObjectName(QStringLiteral("JumpBits"));
  jumpBits->setFixedHeight(110);
  selectAllJumpBits = new QPushButton(QStringLiteral("&Select all"), fields);
  selectAllJumpBits->setObjectName(QStringLiteral("JumpBitsSelectAll"));
  deselectAllJumpBits = new QPushButton(QStringLiteral("&Deselect all"), fields);
  deselectAllJumpBits->setObjectName(QStringLiteral("JumpBitsDeselectAll"));
  int cell = 0;
  // Lays the controls out as two logical columns, each spanning two grid columns. Cell 3 gives row
  // 1, grid column 2: the caption goes there and the widget in column 3. A widget without a
  // caption, such as a check box, spans both grid columns of its cell.
  const auto place = [&](QWidget* caption, QWidget* widget) {
    const int row = cell / 2;
    const int column = (cell % 2) * 2;
    if (caption != nullptr) grid->addWidget(caption, row, column);
    grid->addWidget(widget, row, caption != nullptr ? column + 1 : column, 1, caption != nullptr ? 1 : 2);
    ++cell;
  };
  for (const FlashControl& control : settings::FlashControls()) {
    const QString name = Q(control.name);
    const QString caption = control.label.empty() ? name : Q(control.label);
    // JumpBits fields get no widget and no entry in controls_. Each becomes a checkable item of
    // jumpBits whose text is the field name, which is how JumpBit and the itemChanged handler find
    // it again.
    if (control.jumpBit) {
      auto* item = new QListWidgetItem(name, jumpBits);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
      continue;
    }
    QWidget* widget = nullptr;
    QLabel* label = nullptr;
    if (control.kind == ControlKind::CheckBox) {
      widget = new QCheckBox(caption, fields);
    } else {
      label = new QLabel(caption, fields);
      label->setObjectName(name + QStringLiteral("Label"));
      // CodeIndex combos start empty and are refilled with code type names on each ShowFlashType.
      // FlashKind combos get the fixed kFlashKindItems once, here.
      if (control.kind == ControlKind::FlashKind || control.kind == ControlKind::CodeIndex) {
        auto* combo = new QComboBox(fields);
        if (control.kind == ControlKind::FlashKind) {
          for (const std::string_view item : settings::kFlashKindItems) combo->addItem(Q(item));
        }
        widget = combo;
      } else {
        auto* edit = new QLineEdit(fields);
        edit->setFixedHeight(18);
        if (control.kind == ControlKind::Name) edit->setMaxLength(static_cast<int>(settings::kFlashNameBytes));
        // Edits whose control refuses the key 'x' have their key presses screened by eventFilter,
        // which finds the control again through hexEdits_.
        if (!settings::ControlAcceptsKey(control, 'x')) {
          edit->installEventFilter(this);
          hexEdits_[edit] = &control;
        }
        widget = edit;
      }
    }
    widget->setObjectName(name);
    if (!control.hint.empty()) widget->setToolTip(Q(control.hint));
    // controls_ compares with std::less<>, so Edit, Check and List can look up by string_view
    // without building a std::string.
    controls_.emplace(std::string(control.name), widget);
    place(label, widget);
    // After the bANA_CTLC control, cell is rounded up to an even number so the JumpBit list starts
    // a fresh row: cell 5 becomes 6, which is row 3, column 0. The select-all button then takes
    // the caption slot of the next cell and deselect-all takes its widget slot.
    if (control.name == "bANA_CTLC") {
      // The JumpBits marks come here in the page's order.
      cell += cell % 2;
      auto* jumpLabel = new QLabel(QStringLiteral("JumpBit"), fields);
      place(jumpLabel, jumpBits);
      place(selectAllJumpBits, deselectAllJumpBits);
    }
  }
  // A row below the last placed one takes all spare height, keeping the controls packed at the top
  // of the scroll area.
  grid->setRowStretch(cell / 2 + 1, 1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(fields);
  scroll->setWidgetResizable(true);

  message = new QLabel(this);
  message->setObjectName(QStringLiteral("FlashConfigMessage"));
  message->setWordWrap(true);
  message->setStyleSheet(QStringLiteral("color: #c00000"));

  auto* buttons = new QGridLayout();
  buttons->addWidget(moveUp, 0, 0);
  buttons->addWidget(moveDown, 0, 1);
  buttons->addWidget(addFlash, 1, 0);
  buttons->addWidget(delFlash, 1, 1);
  auto* left = new QVBoxLayout();
  left->addWidget(flashNameList, 1);
  left->addLayout(buttons);
  left->addWidget(noFat);
  auto* right = new QVBoxLayout();
  right->addWidget(scroll, 1);
  right->addWidget(message);
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(2, 2, 2, 2);
  columns->addLayout(left);
  columns->addLayout(right, 1);
  // Stays disabled until Bind connects a model.
  setEnabled(false);
}

FlashConfigPage::~FlashConfigPage() = default;

// Returns null for an unknown field, or when the field's widget is not a QLineEdit; Check and List
// work the same way for their kinds.
QLineEdit* FlashConfigPage::Edit(std::string_view field) const {
  const auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : qobject_cast<QLineEdit*>(it->second);
}
QCheckBox* FlashConfigPage::Check(std::string_view field) const {
  const auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : qobject_cast<QCheckBox*>(it->second);
}
QComboBox* FlashConfigPage::List(std::string_view field) const {
  const auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : qobject_cast<QComboBox*>(it->second);
}
// Matches the whole item text exactly and takes the first hit.
QListWidgetItem* FlashConfigPage::JumpBit(std::string_view item) const {
  const QList<QListWidgetItem*> found = jumpBits->findItems(Q(item), Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

void FlashConfigPage::Bind(app::TStation& station, app::IStationQuestions& questions) {
  station_ = &station;
  questions_ = &questions;
  // The model gets the station's image and a callback that reports, each time it is called,
  // whether any port is running.
  model_ = std::make_unique<settings::FlashConfigModel>(station.Image(), [this] { return station_->AnyPortRunning(); });
  setEnabled(true);

  for (const FlashControl& control : settings::FlashControls()) {
    if (control.jumpBit) continue;
    QWidget* widget = controls_.at(std::string(control.name));
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      // textEdited fires only for operator typing, not for setText in ShowFlashType, so no
      // filling_ test is needed here. Likewise clicked is not sent by setChecked.
      connect(edit, &QLineEdit::textEdited, this, [this, &control](const QString& text) {
        Apply(control, text.toStdString());
      });
      if (control.kind == ControlKind::Name) {
        // The list entry shows the name as typed.
        connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
          if (QListWidgetItem* item = flashNameList->currentItem()) item->setText(text);
        });
      }
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      connect(check, &QCheckBox::clicked, this, [this, &control](bool checked) {
        Apply(control, checked ? "1" : "0");
      });
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // currentIndexChanged is also emitted by clear and setCurrentIndex, hence the filling_ test
      // on top of the signal blocker.
      connect(combo, &QComboBox::currentIndexChanged, this, [this, &control](int index) {
        if (!filling_) Apply(control, std::to_string(index));
      });
    }
  }
  // The item text is a field name, which FindFlashControl maps back to its control, so each item's
  // text must name a flash control.
  connect(jumpBits, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_) return;
    Apply(*settings::FindFlashControl(item->text().toStdString()), item->checkState() == Qt::Checked ? "1" : "0");
  });
  // markAll changes item states outside ShowFlashType, so itemChanged fires once per changed item
  // and each mark goes through Apply on its own.
  const auto markAll = [this](Qt::CheckState state) {
    for (int i = 0; i < jumpBits->count(); ++i) jumpBits->item(i)->setCheckState(state);
  };
  connect(selectAllJumpBits, &QPushButton::clicked, this, [markAll] { markAll(Qt::Checked); });
  connect(deselectAllJumpBits, &QPushButton::clicked, this, [markAll] { markAll(Qt::Unchecked); });

  // ShowList raises filling_ while it rebuilds the list, so a rebuilt selection is not taken as
  // the operator choosing a row.
  connect(flashNameList, &QListWidget::currentRowChanged, this, [this](int row) {
    if (filling_) return;
    model_->Select(row);
    message->clear();
    ShowFlashType();
    ShowEnabling();
  });
  // NoFAT is a run option; it is written straight into the station's options, not through the
  // model.
  connect(noFat, &QCheckBox::toggled, this, [this](bool checked) {
    station_->Options().Update([checked](production::RunOptionValues& v) { v.noFat = checked; });
  });

  const auto add = [this] { ApplyListChange(model_->Add()); };
  // Delete does nothing when no row is selected, and nothing when the operator declines the
  // confirmation, whose text and title come from the message catalogue.
  const auto remove = [this] {
    if (model_->Selected() < 0) return;
    const app::MessageCatalogue& messages = station_->Messages();
    if (!questions_->Confirm(messages.GetMessageText(kMsgDeleteFlashType), messages.GetMessageText(kMsgWarning))) {
      return;
    }
    ApplyListChange(model_->Delete());
  };
  const auto up = [this] { ApplyListChange(model_->MoveUp()); };
  const auto down = [this] { ApplyListChange(model_->MoveDown()); };
  connect(addFlash, &QPushButton::clicked, this, add);
  connect(delFlash, &QPushButton::clicked, this, remove);
  connect(moveUp, &QPushButton::clicked, this, up);
  connect(moveDown, &QPushButton::clicked, this, down);
  connect(addAction, &QAction::triggered, this, add);
  connect(deleteAction, &QAction::triggered, this, remove);
  connect(copyAction, &QAction::triggered, this, [this] { CopyClick(); });
  connect(pasteAction, &QAction::triggered, this, [this] { PasteClick(); });
  connect(moveUpAction, &QAction::triggered, this, up);
  connect(moveDownAction, &QAction::triggered, this, down);
  // Enabling is refreshed before the menu opens so its actions match the model's current state.
  connect(flashNameList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    ShowEnabling();
    popupMenu->popup(flashNameList->viewport()->mapToGlobal(at));
  });

  Refresh();
}

// The kept selection is applied again; when the model then reports nothing selected, it reloads
// from the image before everything is redrawn.
void FlashConfigPage::Refresh() {
  if (!model_) return;
  const int selected = model_->Selected();
  model_->Select(selected);
  if (model_->Selected() < 0) model_->Reload();
  ShowList();
  ShowFlashType();
  ShowEnabling();
}

void FlashConfigPage::CopyClick() {
  Say(model_->Copy());
  ShowEnabling();
}

// The flash choice items are reloaded after every paste, but the station is told of an edited
// flash type only when the paste was accepted.
void FlashConfigPage::PasteClick() {
  const settings::AdminEdit edit = model_->Paste();
  Say(edit);
  ShowList();
  ShowFlashType();
  station_->FlashChoice().ReloadItems();
  if (edit) station_->FlashTypesEdited();
}

// An AdminEdit tests true when accepted. An accepted edit clears the message line; a refused one
// shows its refusal text.
void FlashConfigPage::Say(const settings::AdminEdit& edit) {
  if (edit) {
    message->clear();
  } else {
    message->setText(QString::fromStdString(edit.refusal));
  }
}

void FlashConfigPage::Apply(const FlashControl& control, const std::string& text) {
  const settings::AdminEdit edit = model_->Edit(control, text);
  Say(edit);
  // The edited control keeps the text as typed; the others show what the
  // rules made of the record (RsvBlks sets three more fields, and the
  // multi-plane bytes share their bytes with NorSpecBlkAddr). A refused
  // check mark or list choice goes back to the stored one.
  ShowFlashType(Edit(control.name) != nullptr ? &control : nullptr);
  // The station is notified only of an accepted edit; a name change also reloads the flash
  // choice's items.
  if (!edit) return;
  if (control.kind == ControlKind::Name) station_->FlashChoice().ReloadItems();
  station_->FlashTypesEdited();
}

// FlashTypesMoved receives the model's record of what moved, and only for an accepted change; the
// list, record and enabling are redrawn either way.
void FlashConfigPage::ApplyListChange(const settings::FlashConfigModel::ListChange& change) {
  Say(change.edit);
  if (change.edit) station_->FlashTypesMoved(change.moved);
  ShowList();
  ShowFlashType();
  ShowEnabling();
}

// Rebuilds the whole list; with nothing selected, setCurrentRow(-1) leaves no row current.
void FlashConfigPage::ShowList() {
  filling_ = true;
  const QSignalBlocker block(flashNameList);
  flashNameList->clear();
  for (const std::string& name : model_->Names()) flashNameList->addItem(QString::fromStdString(name));
  flashNameList->setCurrentRow(model_->Selected());
  filling_ = false;
}

// Redraws every control from model_->Text except `except`. Check boxes and JumpBits marks are
// checked only for the exact text "1".
void FlashConfigPage::ShowFlashType(const FlashControl* except) {
  filling_ = true;
  // Read once per redraw and used for every CodeIndex combo.
  const std::vector<std::string> codeNames = settings::CodeTypeNames(station_->Image());
  for (const FlashControl& control : settings::FlashControls()) {
    if (&control == except) continue;
    const QString text = QString::fromStdString(model_->Text(control));
    if (control.jumpBit) {
      if (QListWidgetItem* item = JumpBit(control.name)) {
        const QSignalBlocker block(jumpBits);
        item->setCheckState(text == QStringLiteral("1") ? Qt::Checked : Qt::Unchecked);
      }
      continue;
    }
    QWidget* widget = controls_.at(std::string(control.name));
    const QSignalBlocker block(widget);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      SetText(edit, text);
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      check->setChecked(text == QStringLiteral("1"));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      if (control.kind == ControlKind::CodeIndex) {
        combo->clear();
        for (const std::string& name : codeNames) combo->addItem(QString::fromStdString(name));
      }
      // Empty text selects nothing, and so does an index past the items: text "3" with two items
      // shows no choice. QString::toInt gives 0 for text that is not a number.
      const int index = text.isEmpty() ? -1 : text.toInt();
      combo->setCurrentIndex(index < combo->count() ? index : -1);
    }
  }
  // The check states were changed with jumpBits' signals blocked, so its viewport is asked to
  // repaint.
  jumpBits->viewport()->update();
  filling_ = false;
}

// The Add and Delete buttons follow their own flags, separate from the menu's add and remove
// entries; the move buttons and the menu's move entries share theirs.
void FlashConfigPage::ShowEnabling() {
  const settings::FlashListEnabling e = model_->Enabling();
  addFlash->setEnabled(e.addButton);
  delFlash->setEnabled(e.deleteButton);
  addAction->setEnabled(e.add);
  deleteAction->setEnabled(e.remove);
  copyAction->setEnabled(e.copy);
  pasteAction->setEnabled(e.paste);
  moveUpAction->setEnabled(e.moveUp);
  moveDownAction->setEnabled(e.moveDown);
  moveUp->setEnabled(e.moveUp);
  moveDown->setEnabled(e.moveDown);
}

// Only key presses into edits registered in hexEdits_ are examined.
bool FlashConfigPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto it = hexEdits_.find(watched);
    if (it != hexEdits_.end()) {
      const QString text = static_cast<QKeyEvent*>(event)->text();
      // Keys that type a character are filtered; movement and deletion
      // keys pass.
      if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F &&
          !settings::ControlAcceptsKey(*it->second, static_cast<char>(text[0].unicode()))) {
        // Returning true consumes the event before the edit sees it. Text longer than one
        // character, or outside 0x20 to 0x7E, is never screened.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace viduza::window
