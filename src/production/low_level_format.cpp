#include "production/low_level_format.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "production/config_check_word.h"
#include "production/downloads.h"
#include "production/high_level_format.h"
#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "production/port_status.h"
#include "production/run_options.h"
#include "production/system_area.h"
#include "settings/code_type.h"
#include "settings/flash_type.h"
#include "shared/byte_order.h"

namespace viduza::production {

namespace {

constexpr std::uint32_t kWriteTimeout = 10;
constexpr std::uint32_t kReadTimeout = 2;
constexpr std::uint8_t kDataArea = 0;
constexpr std::uint8_t kDataMode = 1;
constexpr std::uint8_t kSysInfoChip = 0;
// Sectors per command when a part of the system area is written or read.
constexpr std::uint32_t kMaxSectorsPerCommand = 128;
constexpr std::uint32_t kSearchTries = 512;
constexpr std::uint32_t kBootLoaderTestSearchTries = 64;
constexpr std::uint32_t kFirstSearchStep = 32;
constexpr std::uint32_t kEraseBlocksPerCommand = 64;
// Where the map header takes its 192 code bytes from: sector 6 of the first
// code copy.
constexpr std::size_t kHeaderCodeOffset = 3072;
constexpr std::size_t kHeaderCodeBytes = 192;
constexpr std::uint8_t kSysInfoExtraMark = 0x33;
// Share of the bar: erasing up to 20, markers the next 60.
constexpr double kEraseShare = 20.0;
constexpr double kMarkerShare = 60.0;
constexpr std::uint32_t kMarkerProgressInterval = 4;

using device::kFlashSectorSize;

struct Geometry {
  std::uint32_t blocksPerChip = 0;  // low 16 bits of BlockPerChip
  std::uint32_t pagesPerBlock = 0;
  std::uint32_t sectorsPerPage = 0;  // as driven
  std::uint32_t chips = 0;
  std::uint32_t sectorsPerBlock() const { return pagesPerBlock * sectorsPerPage; }
  std::uint32_t allBlocks() const { return chips * blocksPerChip; }
};

// Writes `data` from `address` of chip 0 and reads it back, at most 128
// sectors per command; the first `compareBytes` bytes must read back the
// same.
std::uint32_t WriteAndVerify(PortContext& context, std::uint32_t address, std::span<const std::uint8_t> data,
                             std::size_t compareBytes) {
  ports::TPortRecord& record = context.record;
  std::vector<std::uint8_t> readBack(data.size());
  const auto sectors = static_cast<std::uint32_t>(data.size() / kFlashSectorSize);
  for (std::uint32_t done = 0; done < sectors;) {
    const std::uint32_t count = std::min(kMaxSectorsPerCommand, sectors - done);
    const std::size_t offset = std::size_t{done} * kFlashSectorSize;
    const std::size_t bytes = std::size_t{count} * kFlashSectorSize;
    if (device::WriteFlashSectors(context.device, record.hDevice, kSysInfoChip, address + done,
                                  static_cast<std::uint8_t>(count), kDataArea, kDataMode,
                                  data.subspan(offset, bytes), kWriteTimeout, 0, 0, 0) != device::kCommandOk) {
      return ShowFailure(context, kMsgSysInfoWriteFailed);
    }
    if (device::ReadFlashSectors(context.device, record.hDevice, kSysInfoChip, address + done,
                                 static_cast<std::uint8_t>(count), std::span(readBack).subspan(offset, bytes),
                                 kReadTimeout) != device::kCommandOk) {
      return ShowFailure(context, kMsgSysInfoReadFailed);
    }
    done += count;
  }
  const std::size_t compared = std::min(compareBytes, data.size());
  if (!std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(compared), readBack.begin())) {
    return ShowFailure(context, kMsgSysInfoVerifyFailed);
  }
  return 0;
}

// Finds the first page H, from sysInfoSearchStart on, that starts a run of
// `blocks` good blocks of chip 0. nullopt when there is none.
std::optional<std::uint32_t> LocateSystemArea(ports::TPortRecord& record, const BadBlockMap& map,
                                              const Geometry& geometry, std::uint32_t blocks, bool bootLoadTest) {
  const std::uint32_t limit = bootLoadTest ? kBootLoaderTestSearchTries : kSearchTries;
  if (record.sysInfoSearchStep == 0) record.sysInfoSearchStep = kFirstSearchStep;
  const std::uint64_t pages = std::uint64_t{geometry.blocksPerChip} * geometry.pagesPerBlock;
  const std::int64_t lastFirstBlock = std::int64_t{geometry.blocksPerChip} - 1 - blocks;
  std::uint32_t tries = 0;
  for (std::uint64_t page = record.sysInfoSearchStart; page < pages; page += record.sysInfoSearchStep) {
    const std::uint64_t block = page / geometry.pagesPerBlock;
    if (static_cast<std::int64_t>(block) > lastFirstBlock) return std::nullopt;
    bool good = true;
    for (std::uint64_t b = block; b < block + blocks && good; ++b) {
      good = !map.Test(static_cast<std::uint32_t>(b));
    }
    if (good) {
      record.sysInfoSearchStart = static_cast<std::uint32_t>(page + record.sysInfoSearchStep);
      return static_cast<std::uint32_t>(page);
    }
    if (++tries == limit - 1) {
      record.sysInfoSearchStep *= 2;
      tries = 0;
    }
  }
  return std::nullopt;
}

// The map area: a header sector (code bytes, zone table) and the map.
struct MapArea {
  std::vector<std::uint8_t> bytes;
  std::uint32_t goodBlocks = 0;
};

MapArea BuildMapArea(const BadBlockMap& map, const Geometry& geometry, std::uint32_t mapSectors,
                     std::uint32_t reserve, bool nor, std::span<const std::uint8_t> headerCode) {
  MapArea area;
  area.bytes.assign(std::size_t{mapSectors} * kFlashSectorSize, 0);
  const auto stored = map.StoredBytes();
  std::copy_n(stored.begin(), std::min(stored.size(), area.bytes.size() - kFlashSectorSize),
              area.bytes.begin() + kFlashSectorSize);

  // The zone table: logical blocks per zone of 256 blocks. Zones beyond the
  // header's room get no entry and add nothing to the capacity.
  const std::uint32_t all = geometry.allBlocks();
  const std::uint32_t zones = std::min((all + kBlocksPerZone - 1) / kBlocksPerZone, kZoneTableEntries);
  for (std::uint32_t zone = 0; zone < zones; ++zone) {
    std::uint32_t good = 0;
    const std::uint32_t end = std::min(all, (zone + 1) * kBlocksPerZone);
    for (std::uint32_t block = zone * kBlocksPerZone; block < end; ++block) {
      if (!map.Test(block)) ++good;
    }
    const std::uint32_t keep = reserve + (zone == 0 ? kZone0ExtraReserve : kZoneExtraReserve);
    const std::uint32_t logical = good > keep ? good - keep : 0;
    area.bytes[kZoneTableOffset + zone] = static_cast<std::uint8_t>(logical);
    area.goodBlocks += logical;
  }
  if (!nor) std::copy(headerCode.begin(), headerCode.end(), area.bytes.begin());
  return area;
}

// The information page, the code copies and the map area as the flash holds
// them, and their positions from page H.
struct SystemAreaImage {
  std::vector<std::uint8_t> infoPage;
  std::vector<std::uint8_t> codeArea;
  const std::vector<std::uint8_t>* mapArea = nullptr;
};

std::vector<std::uint8_t> BuildCodeArea(const SystemAreaLayout& layout, std::uint32_t codeCount,
                                        std::uint32_t codeLength, std::span<const std::uint8_t> code) {
  std::vector<std::uint8_t> area(std::size_t{layout.codeSectors} * kFlashSectorSize, 0);
  const std::size_t copyBytes = std::size_t{layout.copySectors} * kFlashSectorSize;
  for (std::uint32_t k = 0; k < codeCount; ++k) {
    const std::size_t from = std::size_t{k} * codeLength * kFlashSectorSize;
    if (from >= code.size()) break;
    const std::size_t bytes = std::min(copyBytes, code.size() - from);
    std::copy_n(code.begin() + static_cast<std::ptrdiff_t>(from), bytes,
                area.begin() + static_cast<std::ptrdiff_t>(k * copyBytes));
  }
  return area;
}

std::uint32_t WriteSystemArea(PortContext& context, const Geometry& geometry, const SystemAreaLayout& layout,
                              std::uint32_t page, const SystemAreaImage& image, bool m18Nor) {
  const std::uint32_t spp = geometry.sectorsPerPage;
  if (m18Nor) {
    // One image of the whole area, written and compared whole.
    std::vector<std::uint8_t> whole(std::size_t{layout.pages} * spp * kFlashSectorSize, 0);
    std::copy(image.infoPage.begin(), image.infoPage.end(), whole.begin());
    std::copy(image.codeArea.begin(), image.codeArea.end(),
              whole.begin() + static_cast<std::ptrdiff_t>(std::size_t{spp} * kFlashSectorSize));
    std::copy(image.mapArea->begin(), image.mapArea->end(),
              whole.begin() + static_cast<std::ptrdiff_t>(std::size_t{layout.mapPage} * spp * kFlashSectorSize));
    return WriteAndVerify(context, page * spp, whole, whole.size());
  }
  if (const std::uint32_t result = WriteAndVerify(context, page * spp, image.infoPage, kFlashSectorSize);
      result != 0) {
    return result;
  }
  if (const std::uint32_t result = WriteAndVerify(context, (page + 1) * spp, image.codeArea, image.codeArea.size());
      result != 0) {
    return result;
  }
  return WriteAndVerify(context, (page + layout.mapPage) * spp, *image.mapArea, image.mapArea->size());
}

std::uint32_t EraseFlash(PortContext& context, const Geometry& geometry, bool nor, int& position) {
  const std::uint32_t step = nor ? 1 : kEraseBlocksPerCommand;
  const double all = geometry.allBlocks();
  for (std::uint32_t chip = 0; chip < geometry.chips; ++chip) {
    for (std::uint32_t block = 0; block < geometry.blocksPerChip; block += step) {
      if (StopRequested(context)) return ShowCancel(context);
      position = BarPosition((static_cast<double>(chip) * geometry.blocksPerChip + block) * kEraseShare / all);
      ShowProgress(context, position);
      // The last command of a chip stops at the chip's last block.
      const std::uint32_t count = std::min(step, geometry.blocksPerChip - block);
      if (device::EraseBlocks(context.device, context.record.hDevice, static_cast<std::uint8_t>(chip), block,
                              count) != device::kCommandOk) {
        return ShowFailure(context, kMsgEraseFailed);
      }
    }
  }
  return 0;
}

struct MarkerRules {
  bool dual = false;
  bool mlc = false;
  bool nor = false;
  bool m18Nor = false;
};

// Writes the head and tail markers of every good block beyond its zone's
// reserve and reads them back. Sets `failed` when a marker did not read back
// the same.
std::uint32_t WriteBlockMarkers(PortContext& context, BadBlockMap& map, const Geometry& geometry,
                                std::uint32_t reserve, const MarkerRules& rules, int base, int& position,
                                bool& failed) {
  ports::TPortRecord& record = context.record;
  const std::uint32_t spb = geometry.sectorsPerBlock();
  const std::uint32_t sectors = rules.dual ? 2 : 1;
  const std::uint8_t dual = rules.dual ? 1 : 0;
  const std::uint32_t tailOffset = TailMarkerOffset(spb, geometry.pagesPerBlock, geometry.sectorsPerPage,
                                                    rules.dual, rules.mlc, rules.nor, rules.m18Nor);
  const std::uint16_t tailWord = TailMarkerWord(spb, rules.dual, rules.nor, rules.m18Nor);
  const std::vector<std::uint8_t> marker(std::size_t{sectors} * kFlashSectorSize, 0);
  std::vector<std::uint8_t> readBack(marker.size());
  const double all = geometry.allBlocks();

  // Writes one marker and reads it back; true when its first sector reads
  // back the same. nullopt when the read fails.
  auto markerHolds = [&](std::uint8_t chip, std::uint32_t address, std::uint8_t p8, std::uint8_t p9,
                         std::uint8_t p10) -> std::optional<bool> {
    // What the write reports is not examined: the read-back decides.
    device::WriteFlashSectors(context.device, record.hDevice, chip, address, static_cast<std::uint8_t>(sectors),
                              kDataArea, kDataMode, marker, kWriteTimeout, p8, p9, p10);
    if (device::ReadFlashSectors(context.device, record.hDevice, chip, address, static_cast<std::uint8_t>(sectors),
                                 readBack, kReadTimeout) != device::kCommandOk) {
      return std::nullopt;
    }
    return std::equal(marker.begin(), marker.begin() + kFlashSectorSize, readBack.begin());
  };

  std::uint32_t zone = UINT32_MAX;
  std::uint32_t good = 0;  // good blocks of the zone so far
  std::uint32_t marked = 0;
  for (std::uint32_t v = 0; v < geometry.allBlocks(); ++v) {
    if (map.Test(v)) continue;
    if (v / kBlocksPerZone != zone) {
      zone = v / kBlocksPerZone;
      good = 0;
    }
    const std::uint32_t keep = reserve + (zone == 0 ? kZone0ExtraReserve : kZoneExtraReserve);
    if (good >= keep) {
      const auto logical = static_cast<std::uint8_t>(good - keep);
      if (StopRequested(context)) return ShowCancel(context);
      if (marked++ % kMarkerProgressInterval == 0) {
        position = BarPosition(v * kMarkerShare / all + base);
        ShowProgress(context, position);
      }
      const auto chip = static_cast<std::uint8_t>(v / geometry.blocksPerChip);
      const std::uint32_t start = (v % geometry.blocksPerChip) * spb;
      const std::optional<bool> head = markerHolds(chip, start, logical, dual, 0);
      if (!head) return ShowFailure(context, kMsgSysInfoReadFailed);
      const std::optional<bool> tail = markerHolds(chip, start + tailOffset, logical,
                                                   static_cast<std::uint8_t>(tailWord >> 8),
                                                   static_cast<std::uint8_t>(tailWord & 0xFFU));
      if (!tail) return ShowFailure(context, kMsgSysInfoReadFailed);
      if (!*head || !*tail) {
        failed = true;
        map.Set(v);
        context.view.SetTextColour(TextColour::Red);
        context.view.SetBarText(std::string_view(record.statusText.data()));
        context.view.SetPosition(0);
        context.view.AddTopTreeLine("Chip:" + std::to_string(chip) + "  Block:" + std::to_string(v) +
                                    "  is bad block");
      }
    }
    ++good;
  }
  return 0;
}

}  // namespace

std::uint32_t LowLevelFormat(PortContext& context, BadBlockMap& map, bool firstFormatOfTestLevel) {
  ports::TPortRecord& record = context.record;
  const settings::TFlashType flash(std::span<std::uint8_t, ports::kFlashTypeSize>(record.flashType));
  const bool nor = record.configTable[config_table::kFlashKind] == config_table::kNorFlash;

  // 1. The code type whose sizes and header bytes are used; the code copies
  //    themselves always come from the flash type's production code.
  const std::optional<settings::TConstCodeType> used =
      context.image.CodeTypeRecord(firstFormatOfTestLevel ? kTestLevelCodeType : flash.CodeType());
  const std::optional<settings::TConstCodeType> production = context.image.CodeTypeRecord(flash.CodeType());
  if (!used || !production) return ShowFailure(context, kMsgDownloadFailed);
  std::copy(used->Bytes().begin(), used->Bytes().end(), record.romCode.begin());

  Geometry geometry;
  geometry.blocksPerChip = flash.BlockPerChip() & 0xFFFFU;
  geometry.pagesPerBlock = flash.PagePerBlock();
  geometry.sectorsPerPage = record.sectorsPerPage;
  geometry.chips = record.flashCount;
  if (geometry.blocksPerChip == 0 || geometry.pagesPerBlock == 0 || geometry.sectorsPerPage == 0 ||
      geometry.chips == 0) {
    return ShowFailure(context, kMsgSysInfoPosition);
  }
  const std::uint32_t codeCount = used->CodeCount();
  const std::uint32_t codeLength = used->CodeLength();
  const SystemAreaLayout layout = ComputeSystemAreaLayout(codeCount, codeLength, geometry.sectorsPerPage,
                                                          geometry.pagesPerBlock, nor, record.totalBlocks);

  // 2. and 3. The position of the system area.
  const std::optional<std::uint32_t> found =
      LocateSystemArea(record, map, geometry, layout.blocks,
                       context.options.Get().bootLoadTest || record.bootLoaderTestMode != 0);
  if (!found) return ShowFailure(context, kMsgSysInfoPosition);
  const std::uint32_t page = *found;
  const std::uint32_t firstBlock = page / geometry.pagesPerBlock;
  flash.SetSysInfoPage(page);
  flash.SetSysInfoBlock(static_cast<std::uint16_t>(firstBlock));
  flash.SetSysInfoSector(static_cast<std::uint16_t>(page % geometry.pagesPerBlock * geometry.sectorsPerPage));
  flash.SetMapSectorOffset(static_cast<std::uint8_t>(layout.mapPage * geometry.sectorsPerPage));
  for (std::uint32_t block = firstBlock; block < firstBlock + layout.blocks; ++block) map.Set(block);

  // 4. The map area, the capacity and the fields the final table carries.
  //    The reserve setting is read once here and serves the tables of this
  //    format as well.
  const std::string replaceBlocks = context.options.Get().replaceBlocks;
  context.inputs.replaceBlocks = replaceBlocks;
  const auto reserve = static_cast<std::uint32_t>(std::max(DecimalEditValue(replaceBlocks), 0));
  flash.SetRsvBlks(reserve);
  MapArea mapArea;
  SystemAreaImage image;
  try {
    const auto header = std::span<const std::uint8_t>(record.romCode)
                            .subspan(settings::kCodeAreaOffset + kHeaderCodeOffset, kHeaderCodeBytes);
    mapArea = BuildMapArea(map, geometry, layout.mapSectors, reserve, nor, header);
    image.codeArea = BuildCodeArea(layout, codeCount, codeLength, production->Code());
    image.infoPage.assign(std::size_t{geometry.sectorsPerPage} * kFlashSectorSize, 0);
  } catch (const std::bad_alloc&) {
    return ShowFailure(context, kMsgMemoryAllocation);
  }
  image.mapArea = &mapArea.bytes;
  record.goodBlocks = mapArea.goodBlocks;
  // On NOR flash the last 2 sectors of a block (8 on M18 parts) hold no
  // data: the controller and the configuration table count without them.
  const std::uint32_t dataSectorsPerBlock =
      geometry.sectorsPerBlock() - (nor ? (flash.IsM18Nor() ? 8U : 2U) : 0U);
  record.capacitySectors = mapArea.goodBlocks * dataSectorsPerBlock;
  flash.SetZoneShift(ZoneShiftFor(geometry.blocksPerChip));
  record.sysInfoExtra[0] = kSysInfoExtraMark;
  record.sysInfoExtra[1] = kSysInfoExtraMark;

  // 5. The controller learns the new position.
  if (const std::uint32_t result = SendConfigTable(context, ConfigTableVariant::Final, false, 1); result != 0) {
    return result;
  }

  // 6. Erase the whole flash, bad blocks too.
  SetStatusText(record, context.messages.GetMessageText(kMsgCreatingFileSystem));
  ShowProgress(context, 0);
  int position = 0;
  if (const std::uint32_t result = EraseFlash(context, geometry, nor, position); result != 0) return result;

  // 7. The table once more (what it reports is not examined); its copy with
  //    the check word is what the information page stores.
  SendConfigTable(context, ConfigTableVariant::Final, false, 1);
  SetConfigTableCheckWord(record.configTable);
  std::copy(record.configTable.begin(), record.configTable.end(), image.infoPage.begin());
  const int markerBase = position;

  // 8. The system area.
  if (const std::uint32_t result = WriteSystemArea(context, geometry, layout, page, image, flash.IsM18Nor());
      result != 0) {
    return result;
  }

  // 9. and 10. The block markers.
  const bool dual = (record.flashType[settings::kFlashTypeDoubleChannelBit.offset] &
                     (1U << settings::kFlashTypeDoubleChannelBit.firstBit)) != 0;
  const MarkerRules rules{dual, flash.IsMlcFlash(), nor, flash.IsM18Nor()};
  bool failed = false;
  if (const std::uint32_t result =
          WriteBlockMarkers(context, map, geometry, reserve, rules, markerBase, position, failed);
      result != 0) {
    return result;
  }
  if (failed) return kMsgSysInfoWriteFailed;

  // 11. The controller presents all good sectors as one zone for the
  //     high-level format.
  if (const std::uint32_t result = SendConfigTable(context, ConfigTableVariant::Scan, firstFormatOfTestLevel, 0);
      result != 0) {
    return result;
  }
  if (const std::uint32_t result = SendRomCode(context, false, false); result != 0) return result;

  // 12.
  if (context.options.Get().noFat) return 0;
  return HighLevelFormat(context, position);
}

}  // namespace viduza::production
