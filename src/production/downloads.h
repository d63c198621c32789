#pragma once
// Downloads into the controller: the configuration table and the ROM code.
// Each returns 0, or kMsgDownloadFailed (0x8221) after showing it on the
// port's bar (red, position 0).

#include <cstdint>

#include "production/config_table.h"
#include "production/port_context.h"

namespace viduza::production {

// Code slots of the controller.
inline constexpr std::uint8_t kScanCodeSlot = 0;
inline constexpr std::uint8_t kProductionCodeSlot = 1;
// The code store entry of the identification code and of the test scan
// level's production code.
inline constexpr std::size_t kIdentificationCodeType = 0;
inline constexpr std::size_t kTestLevelCodeType = 14;

// Builds the table (BuildConfigTable) and sends it with WriteFlashSectors:
// chip 0, address 0, one sector, area 1, mode 0, time-out 10 s, parameters
// 8 and 9 zero and parameter 10 as given.
std::uint32_t SendConfigTable(PortContext& context, ConfigTableVariant variant, bool testMode,
                              std::uint8_t parameter10);

// Copies a code type record of the settings image into record.romCode and
// downloads its code copies with DownloadRomCode (RomCodeSectors of the
// current table). The scan code (the flash type's ScanCode) goes to slot 0;
// otherwise the production code goes to slot 1: code type 14 in test mode,
// else the flash type's CodeType. A code index outside the code store
// (0xFF = none chosen) fails without sending anything.
std::uint32_t SendRomCode(PortContext& context, bool scanCode, bool testMode);

// Before the flash is identified: the scan table (parameter 10 = 0), then
// the identification code (code type 0 of the settings image) to slot 0.
std::uint32_t SendFirstRomCode(PortContext& context);

}  // namespace viduza::production
