#pragma once
// Flash identification: which flash type of the flash type table a disk
// carries, how many chips answer and whether the controller drives them over
// one channel or two. Device arrival runs it when automatic selection is on.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "production/port_context.h"
#include "settings/flash_choice_panel.h"

namespace viduza::settings {

// Results of IdentifyFlash besides the preparation's error code.
inline constexpr std::int32_t kFlashIdentified = 0;
inline constexpr std::int32_t kFlashNotIdentified = -1;

// Index of the first item whose text equals `text` exactly (case-sensitive),
// or -1.
int FindListIndex(std::span<const std::string> items, std::string_view text);

// Identifies the flash of the disk on `port` (context.record, context.device
// and the handle in context.record.hDevice).
//
// Downloads the scan table and the identification code (SendFirstRomCode),
// then reads the chips' flash IDs in the kinds NOR (mode 2, four selector
// pairs, chips 0 and 1), AND (mode 1) and NAND (mode 0, selectors 0/1, chips
// 0..7 each) and searches the flash type list, first for the exact
// identifier and then with the third ID byte (bits 8..15) ignored. A match
// sets the record's flashCount, doubleChannel, flashTypeIndex (and
// dieDoubled as the reading found it), selects the type and the chip count
// on the panel and stores them in TProductConfig bytes 0 and 5. A disk whose
// second channel answers first at chip 1 and that holds no table of an
// earlier production is switched to two channels and read again, once per
// identification.
//
// The bar shows the outcome: in blue "pcs = 2  Type = name  FlashID =
// 0xECF10095" (the catalogue's words), in red the same with "Unknown" or
// "No flash".
//
// Returns kFlashIdentified, kFlashNotIdentified, or the code of a failed
// download (0x8221), which is already on the bar in red.
std::int32_t IdentifyFlash(production::PortContext& context, int port, IFlashChoicePanel& panel);

}  // namespace viduza::settings
