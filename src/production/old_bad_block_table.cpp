#include "production/old_bad_block_table.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/vendor_commands.h"
#include "settings/code_type.h"
#include "settings/flash_type.h"

namespace viduza::production {

namespace {

constexpr std::uint32_t kReadTimeout = 5;
// SysInfoBlock (16-bit big-endian) of the table in the device information.
constexpr std::size_t kReplySysInfoBlock = config_table::kSysInfo + 4;
constexpr std::int64_t kBlocksPerMapSector = 4096;

std::int64_t ReplySysInfoBlock(const device::TPortDevice& device) {
  const auto& reply = device.DeviceInfoReply;
  return std::int64_t{reply[kReplySysInfoBlock]} << 8 | reply[kReplySysInfoBlock + 1];
}

std::int64_t CeilDiv(std::int64_t value, std::int64_t divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

device::CommandResult LoadOldBadBlockTable(PortContext& context, BadBlockMap& map, bool* trusted) {
  ports::TPortRecord& record = context.record;
  if (trusted != nullptr) *trusted = false;
  BuildConfigTable(record, ConfigTableVariant::Scan, false, context.inputs);

  const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
  const std::optional<settings::TConstCodeType> code = context.image.CodeTypeRecord(flash.CodeType());
  const std::int64_t spp = record.sectorsPerPage;
  const std::int64_t pagesPerBlock = flash.PagePerBlock();
  if (!code || spp == 0 || pagesPerBlock == 0) return device::kCommandNotSent;
  const auto codeBytes = code->Bytes();
  std::copy(codeBytes.begin(), codeBytes.end(), record.romCode.begin());

  // Pages of the system area: the information page, the code copies (each
  // without its last 2 sectors on pages of fewer than 4 sectors, NAND) and
  // the map with its header sector.
  const std::int64_t copies = code->CodeCount();
  const std::int64_t copySectors = code->CodeLength();
  const bool nor = record.configTable[config_table::kFlashKind] == config_table::kNorFlash;
  const std::int64_t codeSectors = spp < 4 && !nor ? copies * (copySectors - 2) : copies * copySectors;
  std::int64_t pages = (codeSectors + spp - 1) / spp + 1;
  std::int64_t mapSectors = (std::int64_t{record.totalBlocks} + kBlocksPerMapSector - 1) / kBlocksPerMapSector + 1;
  if (mapSectors % 2 != 0) ++mapSectors;
  pages += CeilDiv(mapSectors, spp);
  const std::int64_t systemBlocks = std::max<std::int64_t>((pages + pagesPerBlock - 1) / pagesPerBlock, 0);

  const std::uint32_t bitmapBytes = record.totalBlocks / 8;
  const std::uint32_t sectors = (bitmapBytes + device::kFlashSectorSize - 1) / device::kFlashSectorSize;
  if (sectors > device::kMaxSectorsPerTransfer) return device::kCommandNotSent;

  bool tailClear = true;
  if (sectors > 0) {
    const std::uint32_t address = context.device.SysInfoPage() * record.sectorsPerPage +
                                  context.device.MapSectorOffset() + 1;
    std::vector<std::uint8_t> buffer(std::size_t{sectors} * device::kFlashSectorSize);
    const device::CommandResult result =
        device::ReadFlashSectors(context.device, record.hDevice, 0, address, static_cast<std::uint8_t>(sectors),
                                 buffer, kReadTimeout);
    if (result != device::kCommandOk) return result;
    const auto stored = map.StoredBytes();
    std::copy_n(buffer.begin(), std::min<std::size_t>(bitmapBytes, stored.size()), stored.begin());
    tailClear = std::all_of(buffer.begin() + bitmapBytes, buffer.end(), [](std::uint8_t b) { return b == 0; });
  }

  // The stored map carries the previous system area's blocks as bad; they
  // are ordinary blocks again for the next format. Where that area lies is
  // in the table the controller holds from that production (its copy of
  // SysInfoBlock), not in the flash type record this job started from.
  const std::int64_t first = ReplySysInfoBlock(context.device);
  const bool areaInside = first + systemBlocks < std::int64_t{record.totalBlocks};
  bool areaMarked = areaInside && systemBlocks > 0;
  if (areaInside) {
    for (std::int64_t block = first; block < first + systemBlocks; ++block) {
      areaMarked = areaMarked && map.Test(static_cast<std::uint32_t>(block));
      map.Clear(static_cast<std::uint32_t>(block));
    }
  }
  if (trusted != nullptr) {
    const std::int64_t good = std::int64_t{record.totalBlocks} - map.CountBad();
    *trusted = areaMarked && tailClear && good > systemBlocks;
  }
  return device::kCommandOk;
}

}  // namespace viduza::production
