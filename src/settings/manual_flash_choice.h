#pragma once
// The flash choice made by hand on the production settings panel
// (DisAutoSelect checked): what an arriving disk takes from it, the panel's
// handlers that pass a changed choice on to the ports, and whether a port
// has a flash choice it can be produced with.
//
// Ports whose run is active are never touched: their worker owns the record
// until it clears `running`.

#include "app/messages/message_catalogue.h"
#include "ports/port_table.h"
#include "production/port_view.h"
#include "settings/flash_choice_panel.h"
#include "settings/settings_image.h"

namespace viduza::settings {

// A disk arrives on `port` while automatic selection is off: the port takes
// FlashCount as its chip count and FlashTypeList's item as its flash type,
// and TProductConfig bytes 0 and 5 take the same two values. A type with the
// DoubleDie bit counts two dies: the port's chip count and FlashCount become
// 2 (every idle port follows FlashCount when it changes) and dieDoubled is
// set; any other type clears dieDoubled. The bar shows "pcs = n  Type = name "
// in blue, n doubled when DoubleChannelBtn is checked. The port's
// doubleChannel is taken from DoubleChannelBtn when its run starts.
void AssignManualFlashChoice(ports::TPortTable& ports, int port, const TSettingsImage& image,
                             IFlashChoicePanel& panel, const app::MessageCatalogue& messages,
                             production::IPortView& view);

// DisAutoSelect clicked: checked enables the flash controls, unchecked
// disables them. (The check mark is stored when the panel is left.)
void DisAutoSelectClick(IFlashChoicePanel& panel, bool checked);

// FlashCount changed by the operator: every idle port (0..17) takes its
// value as its chip count.
void FlashCountChange(ports::TPortTable& ports, const IFlashChoicePanel& panel);

// FlashTypeList changed by the operator: every idle port (0..17) takes the
// item index as its flash type; with a DoubleDie type as at arrival (chip
// count and FlashCount 2, dieDoubled set), otherwise dieDoubled cleared.
void FlashTypeListChange(ports::TPortTable& ports, const TSettingsImage& image, IFlashChoicePanel& panel);

// True when the port's flashTypeIndex names an entry of the flash type list
// and it has at least one chip: a run start refuses a port without one.
bool CanProducePort(const ports::TPortRecord& record, const TSettingsImage& image);

}  // namespace viduza::settings
