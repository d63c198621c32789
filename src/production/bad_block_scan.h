#pragma once
// The bad-block scan: decides for every physical block of the disk whether
// it is bad and sets its bit in the run's BadBlockMap. Three methods:
// - the controller's own block test, one ScanBlocks command per group of
//   BlkPerScanStep blocks, at the scan level the operator chose;
// - for NOR flash, a host-side test of the first sector of every block
//   (erase, write a pattern, read back, compare);
// - for flash with 8 sectors per page, a host-side test of every sector of
//   every block, 64 KB per command (ScanLargePageBlocks).
// Scan level 0 reuses the map a previous production stored on the disk when
// the device reports one.
//
// Inputs: the port's record (flashCount, totalBlocks, sectorsPerPage, the
// flash type and production configuration copies, byte 47 of the
// configuration table: 2 = NOR), its device block (whether a stored map is
// present) and the options ListWhileFormating, PreTest, FromBlock, ToBlock and
// Bad, read while the scan runs. The scan only sets bits, never clears one.

#include <cstdint>

#include "production/bad_block_map.h"
#include "production/port_context.h"

namespace viduza::production {

// Sets record.badBlocks to 0 and raises it for every bit it sets (or, with a
// stored map, for every bit the map holds). Returns 0, kMsgCancel when the
// operator stopped the job, or kMsgEraseFailed, kMsgFlashWriteFailed,
// kMsgFlashReadFailed or kMsgScanFailed after showing the failure; the bits
// set so far stay set.
std::uint32_t ScanBadBlocks(PortContext& context, BadBlockMap& map);

// The method for 8 sectors per page; same contract. ScanBadBlocks calls it
// whenever the flash type has 8 sectors per page, whatever the level.
std::uint32_t ScanLargePageBlocks(PortContext& context, BadBlockMap& map);

}  // namespace viduza::production
