#pragma once
// What a job checks before it sends the disk anything: that the flash
// type's geometry describes a disk the configuration table can present,
// that the private zone leaves room for the public zones and that the
// volume labels are labels a FAT volume can carry. A job that fails a check
// has touched nothing on the disk.

#include <cstdint>

#include "ports/port_record.h"
#include "production/port_context.h"

namespace viduza::production {

// "Flash type cannot describe a disk: Total blocks: %d  Sectors per block: %d"
inline constexpr std::uint32_t kMsgGeometryUnusable = 0x823A;
// "Private zone does not fit the disk: Private zone: %d KB  Disk: %d KB"
inline constexpr std::uint32_t kMsgPrivateZoneTooLarge = 0x823B;
// "Volume label not allowed on a FAT volume: Zone %d"
inline constexpr std::uint32_t kMsgVolumeLabelRefused = 0x823C;

// Sectors of one block as the controller counts them (pages per block x
// sectors per page, a page of at most 4 sectors doubled on a double
// channel), and what a good block gives to the zones (NOR blocks lose 2
// sectors, 8 on two-chip-enable parts). From the port's flash type and
// channel mode.
struct BlockSectors {
  std::uint32_t perBlock = 0;
  std::int64_t forZones = 0;
};
BlockSectors BlockSectorsOf(const ports::TPortRecord& record);

// The geometry of the port's flash type for `totalBlocks` blocks: every
// block has sectors, the sectors per block fit the table's 16-bit field and
// the disk's sectors its 32-bit fields. Returns 0, or 0x823a after showing
// it on the bar.
std::uint32_t CheckGeometry(PortContext& context, std::uint64_t totalBlocks);

// The private zone (pZoneFixSize plus its 2 header sectors) against the
// sectors of `blocks` blocks: it must leave at least one sector for the
// public zones. Returns 0, or 0x823b after showing it on the bar.
std::uint32_t CheckPrivateZoneFits(PortContext& context, std::uint64_t blocks);

// The volume labels of the three zones (fat/volume_label.h). Returns 0, or
// 0x823c naming the first zone whose label a FAT volume cannot carry, after
// showing it on the bar.
std::uint32_t CheckVolumeLabels(PortContext& context);

}  // namespace viduza::production
