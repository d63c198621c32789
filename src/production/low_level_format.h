#pragma once
// The low-level format: after the scan has filled the run's BadBlockMap it
// reserves a run of good blocks on chip 0 for the system area and tells the
// controller where it is, erases the whole flash, writes the system
// information (the configuration table with its check word, the ROM code
// copies and the bad-block map with its zone table) and verifies it, writes
// and checks a logical-block marker in every good block beyond its zone's
// reserve, downloads the scan configuration table and the production ROM
// code, and hands over to the high-level format unless NoFAT is checked.
//
// Each call looks for the system area from record.sysInfoSearchStart on
// (in steps of record.sysInfoSearchStep pages, doubled after 511 fruitless
// tries, or 63 with BootLoadTest checked) and moves the start on, so that a
// repeated format of the same job uses the next position; the blocks of the
// system area, and every block whose marker does not read back, are set in
// the map. Fields written into the port's flash type copy: RsvBlks,
// ZoneShift, SysInfoPage, SysInfoBlock, SysInfoSector, MapSectorOffset; into
// the record: romCode, goodBlocks (the zone table's sum), capacitySectors,
// sysInfoExtra (0x33 0x33), the check word of configTable.

#include <cstdint>

#include "production/bad_block_map.h"
#include "production/port_context.h"

namespace viduza::production {

// `firstFormatOfTestLevel`: the first format of a job at the test scan level,
// which takes the code sizes and the map header's code bytes from code type
// 14 and sends the final scan table in test mode.
//
// Returns 0; kMsgSysInfoWriteFailed (0x820b) when a system-area write failed
// or at least one block failed its marker check (the run driver repeats the
// format); or the code of the failure, already shown: kMsgSysInfoPosition,
// kMsgMemoryAllocation, kMsgEraseFailed, kMsgSysInfoReadFailed,
// kMsgSysInfoVerifyFailed, kMsgCancel, kMsgDownloadFailed, or what the
// high-level format returns.
std::uint32_t LowLevelFormat(PortContext& context, BadBlockMap& map, bool firstFormatOfTestLevel);

}  // namespace viduza::production
