/*
 * Applies the flash choice made by hand to port records. Arrival assigns one port, and the panel's
 * change handlers pass FlashCount or FlashTypeList on to every idle port. TakeFlashType is the
 * common step: it binds the listed type, then forces a DoubleDie type to two chips through
 * SetFlashCount, which in turn runs FlashCountChange. Ports whose running flag is nonzero are
 * skipped by every handler.
 */
#include "settings/manual_flash_choice.h"

#include <optional>
#include <string>
#include <vector>

#include "production/port_status.h"
#include "settings/flash_binding.h"
#include "settings/flash_choice_texts.h"

namespace viduza::settings {
namespace {

constexpr int kDoubleDieCount = 2;

// Any nonzero running value, not only 1, counts as busy.
bool IsIdle(const ports::TPortRecord& record) { return record.running.load() == 0; }

// A negative index, or one at or past the list length, gives nullopt instead of a record.
std::optional<TConstFlashType> ListedType(const TSettingsImage& image, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= FlashTypeListLength(image)) return std::nullopt;
  return image.FlashTypeRecord(static_cast<std::size_t>(index));
}

// FlashCount set from code: when its value changes, the ports follow it as
// they do when the operator steps it.
void SetFlashCount(ports::TPortTable& ports, IFlashChoicePanel& panel, int value) {
  // Without this check, each DoubleDie port in FlashTypeListChange would rerun FlashCountChange
  // over all ports.
  if (panel.FlashCountValue() == value) return;
  panel.SetFlashCountValue(value);
  FlashCountChange(ports, panel);
}

// The port takes the listed type `index`. A DoubleDie type is one part with
// two dies: the port counts 2 chips and FlashCount shows 2. The count is set,
// not doubled again, so that it does not grow with every arrival or list
// change.
void TakeFlashType(ports::TPortTable& ports, ports::TPortRecord& record, const TSettingsImage& image,
                   IFlashChoicePanel& panel, std::int32_t index) {
  BindFlashType(record, image, index, 0);
  const std::optional<TConstFlashType> type = ListedType(image, index);
  // An index outside the list also clears dieDoubled.
  if (type && type->DoubleDie()) {
    SetFlashCount(ports, panel, kDoubleDieCount);
    // This is set here as well because SetFlashCount returns early when FlashCount already shows
    // 2, and in that case no handler updates this record.
    record.flashCount = kDoubleDieCount;
    record.dieDoubled = 1;
  } else {
    record.dieDoubled = 0;
  }
}

}  // namespace

void AssignManualFlashChoice(ports::TPortTable& ports, int port, const TSettingsImage& image,
                             IFlashChoicePanel& panel, const app::MessageCatalogue& messages,
                             production::IPortView& view) {
  ports::TPortRecord& record = ports.RecordByPort(port);
  if (!IsIdle(record)) return;
  // This is set before TakeFlashType so that a DoubleDie type overrides it with 2.
  record.flashCount = static_cast<std::uint8_t>(panel.FlashCountValue());
  TakeFlashType(ports, record, image, panel, panel.FlashTypeItemIndex());
  // FlashCount is read after TakeFlashType, so a DoubleDie type stores a count of 2.
  panel.StoreFlashChoice(static_cast<std::uint8_t>(panel.FlashTypeItemIndex()),
                         static_cast<std::uint8_t>(panel.FlashCountValue()));

  const std::vector<std::string> items = panel.FlashTypeItems();
  // Example: 2 chips with DoubleChannelBtn checked show pcs = 4.
  const int shown = record.flashCount * (panel.DoubleChannelChecked() ? 2 : 1);
  production::SetStatusText(record,
                            ChosenFlashText(messages, shown, FlashTypeItemText(items, record.flashTypeIndex)));
  view.SetTextColour(production::TextColour::Blue);
  view.SetBarText(std::string_view(record.statusText.data()));
}

void DisAutoSelectClick(IFlashChoicePanel& panel, bool checked) { panel.SetFlashControlsEnabled(checked); }

void FlashCountChange(ports::TPortTable& ports, const IFlashChoicePanel& panel) {
  const auto count = static_cast<std::uint8_t>(panel.FlashCountValue());
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    ports::TPortRecord& record = ports.RecordByPort(port);
    if (IsIdle(record)) record.flashCount = count;
  }
}

void FlashTypeListChange(ports::TPortTable& ports, const TSettingsImage& image, IFlashChoicePanel& panel) {
  const std::int32_t index = panel.FlashTypeItemIndex();
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    ports::TPortRecord& record = ports.RecordByPort(port);
    if (IsIdle(record)) TakeFlashType(ports, record, image, panel, index);
  }
}

bool CanProducePort(const ports::TPortRecord& record, const TSettingsImage& image) {
  return ListedType(image, record.flashTypeIndex).has_value() && record.flashCount > 0;
}

}  // namespace viduza::settings
