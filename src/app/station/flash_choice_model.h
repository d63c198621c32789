#pragma once
// The flash choice controls of the production settings panel as working
// values: the flash type list (the names of the image's flash type table),
// the chip count, the channel buttons and whether the controls are enabled.
// The station keeps them for the window, which draws them, and for the
// command line, which sets them from its options. Station thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/flash_choice_panel.h"
#include "settings/flash_config_model.h"
#include "settings/settings_image.h"

namespace viduza::app {

// TProductConfig's FlashTypeList byte when no item is selected.
inline constexpr std::uint8_t kNoFlashTypeItem = 255;

class TFlashChoiceModel final : public settings::IFlashChoicePanel {
 public:
  // `image` must outlive the model.
  explicit TFlashChoiceModel(settings::TSettingsImage& image) : image_(&image) {}

  // The panel load: the list from the image's flash type names, the item
  // index and the chip count from TProductConfig (an index outside the
  // list selects nothing; a count outside 1..8 is taken as 1), the controls
  // enabled when DisAutoSelect is set. The channel buttons keep their state.
  void Load();
  // After a switch of the settings file or an edit of the flash type
  // table: the list again from the image, the selection kept when it still
  // names an item.
  void ReloadItems();
  // Records of the flash type table moved: the list again from the image,
  // the selection on the record it was on (none when it was deleted).
  void FollowMoves(const settings::FlashTypeMoves& moved);
  // The panel store: TProductConfig FlashTypeList (255 when nothing is
  // selected) and FlashCount.
  void Store();

  bool ControlsEnabled() const { return controlsEnabled_; }

  // settings::IFlashChoicePanel
  std::vector<std::string> FlashTypeItems() const override { return items_; }
  int FlashTypeItemIndex() const override { return itemIndex_; }
  void SetFlashTypeItemIndex(int index) override;
  int FlashCountValue() const override { return flashCount_; }
  void SetFlashCountValue(int value) override;
  bool DoubleChannelChecked() const override { return doubleChannel_; }
  void CheckChannelButton(bool doubleChannel) override { doubleChannel_ = doubleChannel; }
  void SetFlashControlsEnabled(bool enabled) override { controlsEnabled_ = enabled; }
  void StoreFlashChoice(std::uint8_t flashTypeList, std::uint8_t flashCount) override;

 private:
  settings::TSettingsImage* image_;
  std::vector<std::string> items_;
  int itemIndex_ = -1;
  int flashCount_ = settings::kMinFlashCount;
  bool doubleChannel_ = false;
  bool controlsEnabled_ = false;
};

}  // namespace viduza::app
