/*
 * Backs the code-type administrator page. It edits the code type records of a TSettingsImage and
 * keeps a selected index, -1 for none, that every getter and edit works on. Most edits pass
 * through CanChange, which refuses while a port runs or nothing is selected, and each returns an
 * AdminEdit that is empty when the edit was taken. Delete moves later records down and renumbers
 * the code references of every flash type. Load reads a file and passes its bytes to LoadBytes,
 * which copies them into the record's code area and seals each copy.
 */
#include "settings/code_config_model.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <utility>

namespace viduza::settings {
namespace {

constexpr std::size_t kSectorBytes = 512;

// Caps a stored size at kMaxCodeSize, so a size above the range still counts as the maximum in
// Code()'s byte count.
std::size_t ClampedSize(std::uint8_t value) { return std::min<std::size_t>(value, kMaxCodeSize); }

std::string Refusal(std::size_t entry, const std::string& why) {
  return "code type " + std::to_string(entry) + ": " + why;
}

}  // namespace

std::string CodeNameOfFile(std::string_view fileName) {
  // Both slash kinds are separators: "dir\Boot.A.bin" becomes "Boot", because everything from the
  // first dot is dropped before the cut to kCodeNameBytes.
  const std::size_t slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  fileName = fileName.substr(0, fileName.find('.'));
  return std::string(fileName.substr(0, kCodeNameBytes));
}

CodeConfigModel::CodeConfigModel(TSettingsImage& image, PortsRunning running)
    : image_(&image), running_(std::move(running)) {
  Reload();
}

// Selects the last record, or -1 when the list is empty.
void CodeConfigModel::Reload() { selected_ = static_cast<int>(Count()) - 1; }

std::size_t CodeConfigModel::Count() const { return CodeTypeListLength(*image_); }

std::vector<std::string> CodeConfigModel::Names() const { return CodeTypeNames(*image_); }

void CodeConfigModel::Select(int index) {
  // An index outside 0..Count()-1 clears the selection; it does not keep the old one.
  selected_ = index >= 0 && static_cast<std::size_t>(index) < Count() ? index : -1;
}

std::string CodeConfigModel::Name() const {
  if (selected_ < 0) return {};
  // std::as_const picks the read-only record accessor, so the getters never take the writable path
  // into the image.
  return std::as_const(*image_).CodeTypeRecord(static_cast<std::size_t>(selected_))->Name();
}

std::string CodeConfigModel::CodeLengthText() const {
  if (selected_ < 0) return {};
  return std::to_string(std::as_const(*image_).CodeTypeRecord(static_cast<std::size_t>(selected_))->CodeLength());
}

std::string CodeConfigModel::CodeCountText() const {
  if (selected_ < 0) return {};
  return std::to_string(std::as_const(*image_).CodeTypeRecord(static_cast<std::size_t>(selected_))->CodeCount());
}

std::span<const std::uint8_t> CodeConfigModel::Code() const {
  if (selected_ < 0) return {};
  const TConstCodeType code = *std::as_const(*image_).CodeTypeRecord(static_cast<std::size_t>(selected_));
  const std::size_t bytes = ClampedSize(code.CodeCount()) * ClampedSize(code.CodeLength()) * kSectorBytes;
  // Only count x length sectors are exposed: 8 copies of 4 sectors give 8 x 4 x 512 = 16,384
  // bytes.
  return std::span<const std::uint8_t>(code.Code()).first(bytes);
}

AdminEdit CodeConfigModel::CanChange() const {
  // Checked first, so a running port is the refusal even with nothing selected; an empty running_
  // counts as no port running.
  if (running_ && running_()) return AdminEdit::Refused(kRunningRefusal);
  if (selected_ < 0) return AdminEdit::Refused("no code type is selected");
  return AdminEdit::Taken();
}

AdminEdit CodeConfigModel::Rename(std::string_view text) {
  if (AdminEdit can = CanChange(); !can) return can;
  // The length is checked in bytes, before an empty name is replaced.
  if (text.size() > kCodeNameBytes) {
    return AdminEdit::Refused("CodeTypeEdit: a name holds at most " + std::to_string(kCodeNameBytes) + " bytes");
  }
  // An empty name would end the list at this entry when the file is next
  // read.
  image_->CodeTypeRecord(static_cast<std::size_t>(selected_))->SetName(text.empty() ? kUnnamedCodeType : text);
  return AdminEdit::Taken();
}

AdminEdit CodeConfigModel::SetSize(std::string_view text, bool length) {
  if (AdminEdit can = CanChange(); !can) return can;
  const char* name = length ? "CodeLength" : "CodeCount";
  int value = 0;
  // from_chars takes a leading minus but no plus or spaces, and the end check refuses trailing
  // text such as "4x".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return AdminEdit::Refused(std::string(name) + ": '" + std::string(text) + "' is not a whole decimal number");
  }
  if (value < kMinCodeSize || value > kMaxCodeSize) {
    return AdminEdit::Refused(std::string(name) + ": " + std::to_string(value) + " is outside 1..8");
  }
  // Only the chosen size field is written; code already loaded in the area is neither resized nor
  // sealed again.
  TCodeType code = *image_->CodeTypeRecord(static_cast<std::size_t>(selected_));
  if (length) {
    code.SetCodeLength(static_cast<std::uint8_t>(value));
  } else {
    code.SetCodeCount(static_cast<std::uint8_t>(value));
  }
  return AdminEdit::Taken();
}

AdminEdit CodeConfigModel::SetCodeLength(std::string_view text) { return SetSize(text, true); }
AdminEdit CodeConfigModel::SetCodeCount(std::string_view text) { return SetSize(text, false); }

AdminEdit CodeConfigModel::Add() {
  // Needs no selection, so it checks the running ports itself instead of calling CanChange.
  if (running_ && running_()) return AdminEdit::Refused(kRunningRefusal);
  const std::size_t count = Count();
  if (count >= TSettingsImage::kCodeTypeCount) {
    return AdminEdit::Refused("the store already holds " + std::to_string(count) + " code types, the most it can");
  }
  // The record just past the list is given a default name ending in its index, length 4 and count
  // 8, and becomes the selection.
  TCodeType code = *image_->CodeTypeRecord(count);
  code.SetName(std::string(kUnnamedCodeType) + std::to_string(count));
  code.SetCodeLength(4);
  code.SetCodeCount(8);
  selected_ = static_cast<int>(count);
  return AdminEdit::Taken();
}

CodeConfigModel::DeleteOutcome CodeConfigModel::Delete() {
  if (AdminEdit can = CanChange(); !can) return {can, {}};
  const std::size_t count = Count();
  const auto k = static_cast<std::size_t>(selected_);
  // With a single record, entry 0 may be deleted, which leaves an empty list.
  if (k == kIdentificationCode && count > 1) {
    return {AdminEdit::Refused(Refusal(k, "entry 0 is the code that identifies a disk's flash; deleting it would "
                                          "give that role to entry 1. Load the new code into entry 0 instead")),
            {}};
  }
  // Deleting kTestLevelCode itself or any later entry leaves that code where it is, so only
  // earlier entries are refused, and only while the list reaches it.
  if (count > kTestLevelCode && k < kTestLevelCode) {
    return {AdminEdit::Refused(Refusal(k, "entry 14 is the code of the test scan level; deleting an entry before it "
                                          "would move that code to entry 13. Delete entry 14 first, or load the "
                                          "new code into this entry")),
            {}};
  }

  // Moves each later record down one slot by copying its bytes, then zeroes the last slot so the
  // list ends one entry earlier.
  for (std::size_t i = k; i + 1 < count; ++i) {
    const auto next = image_->CodeTypeRecord(i + 1)->Bytes();
    std::copy(next.begin(), next.end(), image_->CodeTypeRecord(i)->Bytes().begin());
  }
  const auto last = image_->CodeTypeRecord(count - 1)->Bytes();
  std::fill(last.begin(), last.end(), std::uint8_t{0});

  // Every flash type keeps the code it had: references to later entries
  // follow them down, references to the deleted one become none.
  std::vector<std::size_t> withoutCode;
  // With k = 2 and count 5, index 2 becomes 0xFF, 3 and 4 become 2 and 3, and indices below k or
  // at or above count, such as 0xFF, stay as they are.
  const auto follow = [&](std::uint8_t index, bool& lost) -> std::uint8_t {
    if (index == k) {
      lost = true;
      return 0xFF;
    }
    if (index > k && index < count) return static_cast<std::uint8_t>(index - 1);
    return index;
  };
  const std::size_t flashTypes = FlashTypeListLength(*image_);
  for (std::size_t i = 0; i < flashTypes; ++i) {
    TFlashType flash = *image_->FlashTypeRecord(i);
    bool lost = false;
    flash.SetCodeType(follow(flash.CodeType(), lost));
    flash.SetScanCode(follow(flash.ScanCode(), lost));
    // Listed once even when both its code type and scan code pointed at the deleted entry.
    if (lost) withoutCode.push_back(i);
  }

  const std::size_t left = count - 1;
  // The selection stays at the same index, now the following record, or moves to the new last
  // record; deleting the only record leaves -1.
  selected_ = k < left ? static_cast<int>(k) : static_cast<int>(left) - 1;
  return {AdminEdit::Taken(), std::move(withoutCode)};
}

AdminEdit CodeConfigModel::Load(const std::filesystem::path& file, CodeSealKind kind) {
  if (AdminEdit can = CanChange(); !can) return can;
  std::error_code ec;
  // A failing status check sets ec instead of throwing, and is reported as not a regular file or
  // no such file.
  if (!std::filesystem::is_regular_file(file, ec)) {
    return AdminEdit::Refused("cannot open '" + file.string() + "': " +
                              (std::filesystem::exists(file, ec) ? "not a regular file" : "no such file"));
  }
  const TConstCodeType code = *std::as_const(*image_).CodeTypeRecord(static_cast<std::size_t>(selected_));
  // Sized from the record's current count and length; LoadBytes checks that they are in range.
  const std::size_t needed = std::size_t{code.CodeCount()} * code.CodeLength() * kSectorBytes;
  std::ifstream in(file, std::ios::binary);
  if (!in) return AdminEdit::Refused("cannot open '" + file.string() + "'");
  // One byte more than the copies need tells a longer file from one that
  // just fits; only the first `needed` bytes are used.
  std::vector<std::uint8_t> bytes(std::min(needed, kCodeAreaSize) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return AdminEdit::Refused("cannot read '" + file.string() + "'");
  // Shrinks to what was actually read, so a short file reaches LoadBytes with its true size and is
  // refused there.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Only the file name, without its folder, is passed on, for the record's name and the refusal
  // texts.
  return LoadBytes(bytes, kind, file.filename().string());
}

AdminEdit CodeConfigModel::LoadBytes(std::span<const std::uint8_t> bytes, CodeSealKind kind,
                                     std::string_view fileName) {
  if (AdminEdit can = CanChange(); !can) return can;
  const auto entry = static_cast<std::size_t>(selected_);
  TCodeType code = *image_->CodeTypeRecord(entry);
  const int length = code.CodeLength();
  const int copies = code.CodeCount();
  if (length < kMinCodeSize || length > kMaxCodeSize || copies < kMinCodeSize || copies > kMaxCodeSize) {
    return AdminEdit::Refused(Refusal(entry, "CodeLength " + std::to_string(length) + " and CodeCount " +
                                                 std::to_string(copies) + " must both be 1..8 before code is loaded"));
  }
  const std::size_t copyBytes = static_cast<std::size_t>(length) * kSectorBytes;
  // CodeSealWords gives 0 when the kind cannot seal a copy of this length, which the message ties
  // to NAND copies under 3 sectors.
  const std::size_t words = CodeSealWords(kind, static_cast<std::size_t>(length));
  if (words == 0) {
    return AdminEdit::Refused(Refusal(entry, "a NAND copy of " + std::to_string(length) +
                                                 " sectors has no room for its check word; NAND code needs a "
                                                 "CodeLength of at least 3"));
  }
  const std::size_t needed = copyBytes * static_cast<std::size_t>(copies);
  // Longer input is accepted; bytes past the copies are ignored.
  if (bytes.size() < needed) {
    return AdminEdit::Refused(Refusal(entry, "'" + std::string(fileName) + "' holds " + std::to_string(bytes.size()) +
                                                 " bytes, but " + std::to_string(copies) + " copies of " +
                                                 std::to_string(length) + " sectors need " + std::to_string(needed)));
  }
  const std::span<std::uint8_t> area = code.Code();
  // Copied in one block; each copy's own length x 512 bytes are then sealed in place with the same
  // word count.
  std::copy_n(bytes.begin(), needed, area.begin());
  for (int i = 0; i < copies; ++i) {
    SealCodeCopy(area.subspan(static_cast<std::size_t>(i) * copyBytes, copyBytes), words);
  }
  const std::string name = CodeNameOfFile(fileName);
  // A file named like ".bin" yields an empty name, which is replaced for the same reason as in
  // Rename.
  code.SetName(name.empty() ? kUnnamedCodeType : std::string_view(name));
  return AdminEdit::Taken();
}

CodeListEnabling CodeConfigModel::Enabling() const {
  CodeListEnabling e;
  // Matches Add's own limit; remove and load need only a selection, and the running check happens
  // when they are used.
  e.add = Count() < TSettingsImage::kCodeTypeCount;
  e.remove = selected_ >= 0;
  e.load = selected_ >= 0;
  return e;
}

}  // namespace viduza::settings
