#pragma once
// The firmware's reading of the system area that a low-level format leaves on
// chip 0: the InfoPage with the disk's configuration table and its check word,
// the ROM code copies, the map header with its zone table, the bad-block map,
// and the logical-block markers of the good blocks. Mounting either succeeds
// with the logical layout (which physical block holds which logical block) or
// fails with the first inconsistency found.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/disk/config_table.h"
#include "platform/sim/disk/sim_disk_model.h"
#include "platform/sim/flash/flash_array.h"

namespace viduza::platform::sim {

enum class MountFailure : std::uint8_t {
  None,
  NoInfoPage,           // no sector on chip 0 (within the boot loader's reach) holds a configuration table
  InfoPageCheckWord,    // a table was found but its check word does not hold
  InfoPagePosition,     // the table's SysInfoPage (or map offset) disagrees with where it lies
  TableGeometry,        // the stored table does not fit the flash
  NoValidCode,          // no ROM code copy has a valid check word
  Unreadable,           // a sector of the system area has an unrecoverable ECC error
  SystemBlocksNotBad,   // the blocks of the system area are not marked bad in the stored map
  ZoneTableMismatch,    // the zone table disagrees with the good blocks of the stored map
  NoLogicalBlocks,      // the zone table gives no logical block at all
  MarkerMismatch,       // a block's logical-block markers disagree with the zone table
};

const char* MountFailureName(MountFailure failure);

struct MountedLayout {
  std::uint32_t infoPage = 0;  // H: page of the InfoPage on chip 0
  ConfigTable infoTable{};     // the table stored in the InfoPage
  std::uint32_t reserve = 0;   // R, as the zone table and map imply it
  std::vector<std::uint8_t> zoneTable;
  std::vector<std::uint8_t> badBlockMap;            // stored map, total blocks / 8 bytes
  std::vector<std::uint32_t> logicalToPhysical;     // global block (chip x blocks per chip + block)
  std::uint32_t logicalSectorsPerBlock = 0;
  std::uint64_t capacitySectors = 0;
  std::vector<std::uint8_t> code;                   // the first valid ROM code copy
  std::uint32_t codeCopiesValid = 0;
};

struct MountResult {
  MountFailure failure = MountFailure::None;
  std::string detail;
  std::optional<MountedLayout> layout;
  bool ok() const { return failure == MountFailure::None; }
};

// Power-on and boot loader: looks for the InfoPage on chip 0 (lowest page
// first, within the model's boot search range) and mounts what it finds.
MountResult SearchAndMount(const flash::SimFlashArray& cells, const SimDiskModel& model);

// A downloaded table names the system area: mounts the InfoPage at `page`,
// which must carry `mapSectorOffset` as well.
MountResult MountAt(const flash::SimFlashArray& cells, const SimDiskModel& model, std::uint32_t page,
                    std::uint8_t mapSectorOffset);

// Sector offset (within its block) and parameter bytes of the tail marker.
struct TailMarker {
  std::uint32_t sectorInBlock = 0;
  std::uint16_t word = 0;
};
TailMarker TailMarkerFor(const TableGeometry& g);

}  // namespace viduza::platform::sim
