#pragma once
// Reloading the bad-block map that a previous production stored in the
// system area of the disk, so that a scan need not find the bad blocks again.

#include "device/command_result.h"
#include "production/bad_block_map.h"
#include "production/port_context.h"

namespace viduza::production {

// Builds the scan table (not sent; it sets sectorsPerPage), takes the
// production code type (the flash type's CodeType) into record.romCode,
// reads the stored map with ReadFlashSectors from the position the
// controller reports (DeviceInfoReply: SysInfoPage x sectorsPerPage +
// MapSectorOffset + 1, chip 0, time-out 5 s) into `map`, and clears the bits
// of the previous system area (from the SysInfoBlock of the table the
// controller reports, as many blocks as the system area needs) when they lie
// inside the disk.
//
// `trusted` (when given) tells whether what was read is a map a production
// stored: the previous system area lies inside the disk and every one of
// its blocks is marked bad (the format stores them so), the rest of the
// map's last sector is zero, and some block outside that area is good. An
// all-zero map, an erased one or any other garbage is not trusted, and the
// caller scans instead.
//
// Returns 0 or the CommandResult of the read; the bar is not changed. A
// geometry that cannot be read this way (no sectors per page, no pages per
// block, a code index outside the code store, a map longer than one read
// command carries) gives kCommandNotSent without reading.
device::CommandResult LoadOldBadBlockTable(PortContext& context, BadBlockMap& map, bool* trusted = nullptr);

}  // namespace viduza::production
