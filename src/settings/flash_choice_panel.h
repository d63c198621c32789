#pragma once
// The flash choice on the production settings panel as flash identification
// and the manual choice see it: the flash type list (FlashTypeList), the chip
// count spin box (FlashCount, 1..8), the channel buttons (SingleChannelBtn /
// DoubleChannelBtn) and the two bytes of TProductConfig that remember the
// choice (byte 0 the list's item index, byte 5 the chip count).
//
// The window implements it over its controls and the settings image; tests
// use a plain fake. Everything here runs on the window's thread.
//
// Setting a value through this interface only changes the control: it does
// not run the control's change handler. The callers that want the handler's
// effect on the ports run it themselves (FlashCountChange,
// manual_flash_choice.h).

#include <cstdint>
#include <string>
#include <vector>

namespace viduza::settings {

inline constexpr int kMinFlashCount = 1;
inline constexpr int kMaxFlashCount = 8;

class IFlashChoicePanel {
 public:
  virtual ~IFlashChoicePanel() = default;

  // The texts of FlashTypeList, in list order (the flash type names).
  virtual std::vector<std::string> FlashTypeItems() const = 0;
  // The selected item; -1 when nothing is selected.
  virtual int FlashTypeItemIndex() const = 0;
  // Selects item `index`; -1 (or any index outside the list) clears the
  // selection.
  virtual void SetFlashTypeItemIndex(int index) = 0;

  // FlashCount's value, always within 1..8.
  virtual int FlashCountValue() const = 0;
  // Callers pass a value within 1..8.
  virtual void SetFlashCountValue(int value) = 0;

  // True when DoubleChannelBtn is the checked one of the two buttons.
  virtual bool DoubleChannelChecked() const = 0;
  // Checks DoubleChannelBtn (true) or SingleChannelBtn (false).
  virtual void CheckChannelButton(bool doubleChannel) = 0;

  // Enables or disables FlashTypeList, FlashCount and the two channel
  // buttons together.
  virtual void SetFlashControlsEnabled(bool enabled) = 0;

  // TProductConfig byte 0 (FlashTypeList) and byte 5 (FlashCount) of the
  // settings image.
  virtual void StoreFlashChoice(std::uint8_t flashTypeList, std::uint8_t flashCount) = 0;
};

}  // namespace viduza::settings
