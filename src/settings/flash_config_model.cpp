/*
 * Runs the Flash Config page's edits and list operations on the flash type records of a settings
 * image, keeping only a pointer to the image, the selected index and any copied record bytes.
 * Every change first asks CanChange, so nothing is written while a port runs. Control edits check
 * the text by the control's kind and write it into the selected record's bytes. List operations
 * move raw record bytes between the image's fixed slots, then build a moves vector. Moved uses
 * that vector to keep the image's flash choice on the same record and returns it to the caller.
 */
#include "settings/flash_config_model.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace viduza::settings {
namespace {

// Stored as the image's choice when the chosen record is deleted.
constexpr std::uint8_t kNoFlashChoice = 0xFF;

// The identity mapping: a count of 3 gives {0, 1, 2}.
std::vector<int> Unmoved(std::size_t count) {
  std::vector<int> moves(count);
  std::iota(moves.begin(), moves.end(), 0);
  return moves;
}

}  // namespace

int FlashTypeMoves::NewIndex(int index) const {
  // An index outside the old list, such as 5 with three moves, comes back unchanged.
  if (index < 0 || static_cast<std::size_t>(index) >= moves.size()) return index;
  return moves[static_cast<std::size_t>(index)];
}

FlashConfigModel::FlashConfigModel(TSettingsImage& image, PortsRunning running)
    : image_(&image), running_(std::move(running)) {
  Reload();
}

// An empty list gives 0 - 1, so nothing is selected.
void FlashConfigModel::Reload() { selected_ = static_cast<int>(Count()) - 1; }

std::size_t FlashConfigModel::Count() const { return FlashTypeListLength(*image_); }

std::vector<std::string> FlashConfigModel::Names() const { return FlashTypeNames(*image_); }

void FlashConfigModel::Select(int index) {
  selected_ = index >= 0 && static_cast<std::size_t>(index) < Count() ? index : -1;
}

std::optional<TFlashType> FlashConfigModel::SelectedRecord() {
  if (selected_ < 0) return std::nullopt;
  return image_->FlashTypeRecord(static_cast<std::size_t>(selected_));
}

std::string FlashConfigModel::Text(const FlashControl& control) const {
  if (selected_ < 0) return {};
  // Reads through a const image so that showing a record never writes it.
  return ControlText(control, *std::as_const(*image_).FlashTypeRecord(static_cast<std::size_t>(selected_)));
}

AdminEdit FlashConfigModel::CanChange() const {
  // An empty callback means there are no ports to ask.
  if (running_ && running_()) return AdminEdit::Refused(kRunningRefusal);
  return AdminEdit::Taken();
}

AdminEdit FlashConfigModel::Edit(std::string_view controlName, std::string_view text) {
  const FlashControl* control = FindFlashControl(controlName);
  if (control == nullptr) return AdminEdit::Refused("'" + std::string(controlName) + "' is no field of a flash type");
  return Edit(*control, text);
}

AdminEdit FlashConfigModel::Edit(const FlashControl& control, std::string_view text) {
  if (AdminEdit can = CanChange(); !can) return can;
  std::optional<TFlashType> record = SelectedRecord();
  if (!record) return AdminEdit::Refused("no flash type is selected");

  // Names skip ReadControlText. Over 30 bytes is refused, and an empty name becomes the
  // placeholder name.
  if (control.kind == ControlKind::Name) {
    if (text.size() > kFlashNameBytes) {
      return AdminEdit::Refused("FlashNameEdit: a name holds at most " + std::to_string(kFlashNameBytes) + " bytes");
    }
    // An empty name would end the list at this record when the file is
    // next read.
    record->SetFlashNameEdit(text.empty() ? kUnnamedFlashType : text);
    return AdminEdit::Taken();
  }

  // The code type count bounds a CodeIndex choice.
  const ControlValue read = ReadControlText(control, text, CodeTypeListLength(*image_));
  if (!read.edit) return read.edit;
  // A nullopt value, from an empty hex byte, writes nothing, but the RsvBlks rule below still runs
  // on the stored value.
  if (read.value) WriteNumber(record->Bytes(), *control.field, *read.value);
  if (control.name == "RsvBlks") {
    // Reserved blocks mean the controller cares for write errors and reads
    // the cache and program status.
    const bool reserved = record->RsvBlks() != 0;
    record->SetbWRE_CARE(reserved);
    record->SetCacheStatus(reserved ? 0x01 : 0x00);
    record->SetProgStatus(reserved ? 0x01 : 0x00);
  }
  return AdminEdit::Taken();
}

FlashConfigModel::ListChange FlashConfigModel::Moved(std::vector<int> moves) {
  FlashTypeMoves moved{std::move(moves)};
  TProductConfig config = image_->ProductConfig();
  const std::uint8_t choice = config.FlashTypeList();
  // A choice of 0xFF, or any choice outside the old list, is left alone. Deleting record 1 of 3
  // gives moves {0, -1, 1}, so choice 2 becomes 1 and choice 1 becomes 0xFF.
  if (choice < moved.moves.size()) {
    const int now = moved.NewIndex(choice);
    config.SetFlashTypeList(now < 0 ? kNoFlashChoice : static_cast<std::uint8_t>(now));
  }
  return {AdminEdit::Taken(), std::move(moved)};
}

FlashConfigModel::ListChange FlashConfigModel::Add() {
  if (AdminEdit can = CanChange(); !can) return {can, {}};
  const std::size_t count = Count();
  if (count >= TSettingsImage::kFlashTypeCount) {
    return {AdminEdit::Refused("the list already holds " + std::to_string(count) + " flash types, the most it can"),
            {}};
  }
  // Only the name is written; with 3 records the new one is named "not_named_flash_type3". The new
  // index is not in the moves, so NewIndex leaves it as it is.
  image_->FlashTypeRecord(count)->SetFlashNameEdit(std::string(kUnnamedFlashType) + std::to_string(count));
  selected_ = static_cast<int>(count);
  return Moved(Unmoved(count));
}

FlashConfigModel::ListChange FlashConfigModel::AddRecord(const Record& bytes) {
  if (AdminEdit can = CanChange(); !can) return {can, {}};
  const std::size_t count = Count();
  if (count >= TSettingsImage::kFlashTypeCount) {
    return {AdminEdit::Refused("the list already holds " + std::to_string(count) + " flash types, the most it can"),
            {}};
  }
  Record copy = bytes;
  // Zeroing byte 30 ends the name within 30 bytes. A zero first byte means an empty name, which is
  // refused.
  copy[kFlashNameBytes] = 0;
  if (copy[0] == 0) return {AdminEdit::Refused("a flash type needs a name"), {}};
  const auto slot = image_->FlashTypeRecord(count)->Bytes();
  std::copy(copy.begin(), copy.end(), slot.begin());
  selected_ = static_cast<int>(count);
  return Moved(Unmoved(count));
}

FlashConfigModel::ListChange FlashConfigModel::Delete() {
  if (AdminEdit can = CanChange(); !can) return {can, {}};
  if (selected_ < 0) return {AdminEdit::Refused("no flash type is selected"), {}};
  const std::size_t count = Count();
  const auto index = static_cast<std::size_t>(selected_);
  // Each record after the deleted one moves down one slot, and the last slot is then zeroed.
  for (std::size_t i = index; i + 1 < count; ++i) {
    const auto next = image_->FlashTypeRecord(i + 1)->Bytes();
    std::copy(next.begin(), next.end(), image_->FlashTypeRecord(i)->Bytes().begin());
  }
  const auto last = image_->FlashTypeRecord(count - 1)->Bytes();
  std::fill(last.begin(), last.end(), std::uint8_t{0});

  std::vector<int> moves = Unmoved(count);
  // With 4 records, deleting index 1 gives moves {0, -1, 1, 2}.
  for (std::size_t i = index; i < count; ++i) moves[i] = i == index ? -1 : static_cast<int>(i) - 1;
  const std::size_t left = count - 1;
  // The selection stays at the same index, or moves to the new last record when the last one was
  // deleted. Deleting index 2 of 3 selects 1, and deleting the only record selects nothing (-1).
  selected_ = index < left ? static_cast<int>(index) : static_cast<int>(left) - 1;
  return Moved(std::move(moves));
}

// Copy changes nothing in the image, so it is allowed while ports run.
AdminEdit FlashConfigModel::Copy() {
  const std::optional<TFlashType> record = SelectedRecord();
  if (!record) return AdminEdit::Refused("no flash type is selected");
  Record bytes{};
  std::copy(record->Bytes().begin(), record->Bytes().end(), bytes.begin());
  copied_ = bytes;
  return AdminEdit::Taken();
}

AdminEdit FlashConfigModel::Paste() {
  if (AdminEdit can = CanChange(); !can) return can;
  const std::optional<TFlashType> record = SelectedRecord();
  if (!record) return AdminEdit::Refused("no flash type is selected");
  if (!copied_) return AdminEdit::Refused("no flash type has been copied");
  // The list order is unchanged, so no moves are reported.
  std::copy(copied_->begin(), copied_->end(), record->Bytes().begin());
  return AdminEdit::Taken();
}

FlashConfigModel::ListChange FlashConfigModel::MoveUp() {
  if (AdminEdit can = CanChange(); !can) return {can, {}};
  if (selected_ <= 0) return {AdminEdit::Refused("the first flash type cannot move up"), {}};
  const auto upper = image_->FlashTypeRecord(static_cast<std::size_t>(selected_) - 1)->Bytes();
  const auto lower = image_->FlashTypeRecord(static_cast<std::size_t>(selected_))->Bytes();
  // Both records' bytes trade slots. With selected_ 2, moves[2] becomes 1 and moves[1] becomes 2.
  std::swap_ranges(upper.begin(), upper.end(), lower.begin());
  std::vector<int> moves = Unmoved(Count());
  std::swap(moves[static_cast<std::size_t>(selected_)], moves[static_cast<std::size_t>(selected_) - 1]);
  --selected_;
  return Moved(std::move(moves));
}

FlashConfigModel::ListChange FlashConfigModel::MoveDown() {
  if (AdminEdit can = CanChange(); !can) return {can, {}};
  if (selected_ < 0 || static_cast<std::size_t>(selected_) + 1 >= Count()) {
    return {AdminEdit::Refused(selected_ < 0 ? "no flash type is selected" : "the last flash type cannot move down"),
            {}};
  }
  // Moving the next record up moves this one down; the selection follows it.
  ++selected_;
  ListChange change = MoveUp();
  if (change.edit) {
    ++selected_;
  } else {
    --selected_;
  }
  return change;
}

FlashListEnabling FlashConfigModel::Enabling() const {
  const std::size_t count = Count();
  const bool room = count < TSettingsImage::kFlashTypeCount;
  FlashListEnabling e;
  // The buttons depend only on the count. The menu items below also need a selection, and Paste
  // also needs copied bytes.
  e.addButton = room;
  e.deleteButton = count > 0;
  if (selected_ < 0) return e;
  e.add = room;
  e.remove = true;
  e.copy = true;
  e.paste = copied_.has_value();
  e.moveUp = selected_ > 0;
  e.moveDown = static_cast<std::size_t>(selected_) + 1 < count;
  return e;
}

}  // namespace viduza::settings
