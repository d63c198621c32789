#include "settings/flash_binding.h"

#include <algorithm>
#include <optional>

namespace viduza::settings {
namespace {

// Identification and the panel's choice read these fields of a record: the
// kind picks the reading mode, the identifier is matched, a double-die part
// sets the chip count, and eight-sector pages make the port run two
// channels.
bool SameBindingFields(TConstFlashType a, TConstFlashType b) {
  return a.FlashType() == b.FlashType() && a.MainFlashID() == b.MainFlashID() && a.DoubleDie() == b.DoubleDie() &&
         (a.SectorPerPage() == 8) == (b.SectorPerPage() == 8);
}

std::optional<TConstFlashType> Listed(const TSettingsImage& image, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= FlashTypeListLength(image)) return std::nullopt;
  return image.FlashTypeRecord(static_cast<std::size_t>(index));
}

}  // namespace

void BindFlashType(ports::TPortRecord& record, const TSettingsImage& image, std::int32_t index,
                   std::uint32_t flashId) {
  record.flashTypeIndex = index;
  record.identifiedFlashId = flashId;
  if (const std::optional<TConstFlashType> type = Listed(image, index)) {
    std::copy(type->Bytes().begin(), type->Bytes().end(), record.boundFlashType.begin());
  } else {
    record.boundFlashType.fill(0);
  }
}

void UnbindFlashType(ports::TPortRecord& record) {
  record.flashTypeIndex = -1;
  record.identifiedFlashId = 0;
  record.boundFlashType.fill(0);
}

bool IsBoundToFlashType(const ports::TPortRecord& record) {
  // Every listed record has a name, so a bound copy never starts with NUL.
  return record.boundFlashType[0] != 0;
}

FlashBindingCheck CheckFlashBinding(const ports::TPortRecord& record, const TSettingsImage& image) {
  FlashBindingCheck check;
  if (!IsBoundToFlashType(record)) return check;
  const TConstFlashType bound(record.boundFlashType);
  check.boundName = bound.FlashNameEdit();
  const std::optional<TConstFlashType> present = Listed(image, record.flashTypeIndex);
  if (!present || !SameBindingFields(bound, *present)) {
    check.state = FlashBinding::Stale;
    return check;
  }
  check.presentName = present->FlashNameEdit();
  check.state = std::ranges::equal(bound.Bytes(), present->Bytes()) ? FlashBinding::Kept : FlashBinding::Edited;
  return check;
}

void RefreshFlashBinding(ports::TPortRecord& record, const TSettingsImage& image) {
  if (const std::optional<TConstFlashType> present = Listed(image, record.flashTypeIndex)) {
    std::copy(present->Bytes().begin(), present->Bytes().end(), record.boundFlashType.begin());
  }
}

}  // namespace viduza::settings
