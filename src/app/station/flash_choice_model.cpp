/*
 * Mirrors the product configuration's flash type index and chip count as working values checked
 * against the image's flash type names, and writes them back through TProductConfig views of the
 * image.
 */
#include "app/station/flash_choice_model.h"

#include <utility>

namespace viduza::app {

void TFlashChoiceModel::Load() {
  items_ = settings::FlashTypeNames(*image_);
  const settings::TConstProductConfig config = std::as_const(*image_).ProductConfig();
  SetFlashTypeItemIndex(config.FlashTypeList());
  SetFlashCountValue(config.FlashCount());
  controlsEnabled_ = config.DisAutoSelect() != 0;
}

void TFlashChoiceModel::ReloadItems() {
  items_ = settings::FlashTypeNames(*image_);
  SetFlashTypeItemIndex(itemIndex_);
}

void TFlashChoiceModel::FollowMoves(const settings::FlashTypeMoves& moved) {
  items_ = settings::FlashTypeNames(*image_);
  SetFlashTypeItemIndex(moved.NewIndex(itemIndex_));
}

void TFlashChoiceModel::Store() {
  settings::TProductConfig config = image_->ProductConfig();
  // A working index of -1 stores 255. The count needs no check here, because every change goes
  // through SetFlashCountValue.
  config.SetFlashTypeList(itemIndex_ < 0 ? kNoFlashTypeItem : static_cast<std::uint8_t>(itemIndex_));
  config.SetFlashCount(static_cast<std::uint8_t>(flashCount_));
}

void TFlashChoiceModel::SetFlashTypeItemIndex(int index) {
  // Any index outside the current items becomes -1, including one left stale by a shorter list.
  itemIndex_ = index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
}

void TFlashChoiceModel::SetFlashCountValue(int value) {
  flashCount_ = value >= settings::kMinFlashCount && value <= settings::kMaxFlashCount ? value
                                                                                        : settings::kMinFlashCount;
}

void TFlashChoiceModel::StoreFlashChoice(std::uint8_t flashTypeList, std::uint8_t flashCount) {
  // Writes the given bytes as they are, unlike Store, which takes them from the working values.
  settings::TProductConfig config = image_->ProductConfig();
  config.SetFlashTypeList(flashTypeList);
  config.SetFlashCount(flashCount);
}

}  // namespace viduza::app
