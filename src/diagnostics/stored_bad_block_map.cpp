#include "diagnostics/stored_bad_block_map.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "device/vendor_commands.h"
#include "production/config_check_word.h"
#include "production/config_table.h"
#include "production/downloads.h"
#include "production/system_area.h"
#include "settings/code_type.h"
#include "settings/flash_type.h"
#include "shared/byte_order.h"

namespace viduza::diagnostics {
namespace {

namespace table = production::config_table;

constexpr std::uint32_t kReadTimeout = 5;
constexpr std::size_t kSysInfoPage = table::kSysInfo;          // 32-bit big-endian
constexpr std::size_t kSysInfoBlock = table::kSysInfo + 4;     // 16-bit big-endian
constexpr std::size_t kMapSectorOffset = table::kSysInfo + 9;  // byte
constexpr std::size_t kPatternBytes = 8;
// The configuration table's download: area 1, mode 0; parameter 10 says
// whether the controller mounts the system area the table names.
constexpr std::uint8_t kTableArea = 1;
constexpr std::uint8_t kTableMode = 0;
constexpr std::uint32_t kTableTimeout = 10;
constexpr std::uint8_t kMountTable = 0;
constexpr std::uint8_t kFlashAccessOnly = 1;
// Sectors per read command.
constexpr std::uint32_t kSectorsPerRead = 128;

using Table = std::array<std::uint8_t, ports::kConfigTableSize>;

StoredMapRead Problem(std::string text) { return {false, std::move(text), 0, 0}; }

// Reads the information page that `table` names and returns the table it
// holds, if that is a stored table that names this page. (The table held
// may count its pages otherwise, as one sent before the channels were
// known does; the stored table's own count is the one that holds.)
std::optional<Table> StoredInfoTable(production::PortContext& context, const Table& table) {
  const std::uint32_t page = GetU32Be(table, kSysInfoPage);
  const std::uint32_t spp = table[table::kSectorsPerPage];
  const std::uint64_t address = std::uint64_t{page} * spp;
  if (spp == 0 || address > UINT32_MAX) return std::nullopt;
  std::vector<std::uint8_t> sector(device::kFlashSectorSize);
  if (device::ReadFlashSectors(context.device, context.record.hDevice, 0, static_cast<std::uint32_t>(address), 1,
                               sector, kReadTimeout) != device::kCommandOk) {
    return std::nullopt;
  }
  Table stored{};
  std::copy_n(sector.begin(), stored.size(), stored.begin());
  const bool holds = std::equal(table.begin(), table.begin() + kPatternBytes, stored.begin()) &&
                     GetU32Le(stored, table::kSignature) == table::kSignatureValue &&
                     GetU32Le(stored, production::kCheckWordOffset) == production::ConfigTableCheckWord(stored) &&
                     GetU32Be(stored, kSysInfoPage) == page && stored[table::kSectorsPerPage] != 0;
  if (!holds) return std::nullopt;
  return stored;
}

}  // namespace

StoredMapRead ReadStoredBadBlockMap(production::PortContext& context, production::BadBlockMap& map) {
  ports::TPortRecord& record = context.record;
  // Where the system area may lie: the table the disk came up with (kept
  // from its arrival, before identification sent tables of its own), and
  // the table the controller holds now (the last production's, when it ran
  // in this session). The port's own device information stays as it was.
  std::vector<Table> candidates;
  const auto keep = [&](std::span<const std::uint8_t> reply) {
    Table table{};
    std::copy_n(reply.begin(), table.size(), table.begin());
    if (GetU32Le(table, table::kSignature) == table::kSignatureValue && table[table::kSectorsPerPage] != 0) {
      candidates.push_back(table);
    }
  };
  if (context.device.HasPreviousTable()) keep(context.device.DeviceInfoReply);
  device::TPortDevice now = context.device;
  if (device::ReadDeviceInfo(now, record.hDevice) != device::kCommandOk) {
    return Problem("The device information cannot be read");
  }
  keep(now.DeviceInfoReply);
  const bool heldByTool = GetU32Le(now.DeviceInfoReply, table::kSignature) == table::kSignatureValue;
  if (candidates.empty() || !heldByTool) {
    return Problem("No stored bad-block table: the disk has not been produced");
  }

  // The flash is read through the scan table (flash access only) and the
  // scan code; afterwards the controller gets the table it held back, so
  // that it presents again what it presented before.
  Table held{};
  std::copy_n(now.DeviceInfoReply.begin(), held.size(), held.begin());
  struct HeldTableBack {
    production::PortContext& context;
    const Table& held;
    ~HeldTableBack() {
      device::WriteFlashSectors(context.device, context.record.hDevice, 0, 0, 1, kTableArea, kTableMode, held,
                                kTableTimeout, 0, 0, kMountTable);
    }
  };
  if (production::SendConfigTable(context, production::ConfigTableVariant::Scan, false, kFlashAccessOnly) != 0) {
    return Problem("The scan table cannot be downloaded");
  }
  const HeldTableBack back{context, held};
  if (production::SendRomCode(context, true, false) != 0) return Problem("The scan code cannot be downloaded");

  std::optional<Table> found;
  for (const Table& candidate : candidates) {
    found = StoredInfoTable(context, candidate);
    if (found) break;
  }
  if (!found) {
    return Problem("No stored bad-block table at page " + std::to_string(GetU32Be(candidates.back(), kSysInfoPage)) +
                   ": the system area does not hold one");
  }
  const Table& stored = *found;
  const std::uint32_t spp = stored[table::kSectorsPerPage];
  const std::uint64_t infoAddress = std::uint64_t{GetU32Be(stored, kSysInfoPage)} * spp;

  // The map: the sectors after the map header, exactly the map's stored
  // bytes taken from them.
  const auto bytes = map.StoredBytes();
  const std::uint64_t mapAddress = infoAddress + stored[kMapSectorOffset] + 1;
  const auto sectors =
      static_cast<std::uint32_t>((bytes.size() + device::kFlashSectorSize - 1) / device::kFlashSectorSize);
  if (mapAddress + sectors > UINT32_MAX) return Problem("The stored bad-block table lies beyond the flash");
  std::vector<std::uint8_t> buffer(std::size_t{sectors} * device::kFlashSectorSize);
  for (std::uint32_t done = 0; done < sectors;) {
    const std::uint32_t count = std::min(kSectorsPerRead, sectors - done);
    const std::size_t offset = std::size_t{done} * device::kFlashSectorSize;
    if (device::ReadFlashSectors(context.device, record.hDevice, 0, static_cast<std::uint32_t>(mapAddress + done),
                                 static_cast<std::uint8_t>(count),
                                 std::span(buffer).subspan(offset, std::size_t{count} * device::kFlashSectorSize),
                                 kReadTimeout) != device::kCommandOk) {
      return Problem("The stored bad-block table cannot be read");
    }
    done += count;
  }
  map.ClearAll();
  std::copy_n(buffer.begin(), bytes.size(), bytes.begin());

  // The system area's blocks, as the format that wrote it reckoned them.
  StoredMapRead result;
  result.read = true;
  result.systemFirstBlock = GetU16Be(stored, kSysInfoBlock);
  const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
  const std::optional<settings::TConstCodeType> code = context.image.CodeTypeRecord(flash.CodeType());
  if (code && flash.PagePerBlock() > 0) {
    const production::SystemAreaLayout layout =
        production::ComputeSystemAreaLayout(code->CodeCount(), code->CodeLength(), spp, flash.PagePerBlock(),
                                            stored[table::kFlashKind] == table::kNorFlash, record.totalBlocks);
    result.systemBlocks = layout.blocks;
  }
  return result;
}

}  // namespace viduza::diagnostics
