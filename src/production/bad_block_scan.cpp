#include "production/bad_block_scan.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "production/message_codes.h"
#include "production/pattern_generator.h"
#include "production/phase_progress.h"
#include "production/port_status.h"
#include "production/run_options.h"
#include "production/scan_levels.h"
#include "settings/flash_type.h"
#include "settings/product_config.h"

namespace viduza::production {

namespace {

constexpr std::uint32_t kProgressInterval = 32;
constexpr std::uint32_t kFlashWriteTimeout = 10;
constexpr std::uint32_t kNorReadTimeout = 2;
constexpr std::uint32_t kLargePageReadTimeout = 5;
constexpr std::uint8_t kDataArea = 0;
constexpr std::uint8_t kDataMode = 1;
constexpr std::size_t kLargePageChunkSectors = 128;
constexpr std::size_t kLargePageChunkBytes = kLargePageChunkSectors * device::kFlashSectorSize;

settings::TConstFlashType FlashOf(const ports::TPortRecord& record) {
  return settings::TConstFlashType(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
}

// The range override of the settings panel: off while ToBlock reads as 0
// (empty or "0"); otherwise a step (or block) whose first block lies within
// FromBlock..ToBlock is decided without a test.
bool RangeOverride(const RunOptionValues& options, std::uint64_t block) {
  const std::int64_t to = DecimalEditValue(options.toBlock);
  if (to == 0) return false;
  const std::int64_t from = DecimalEditValue(options.fromBlock);
  const auto b = static_cast<std::int64_t>(block);
  return from <= b && b <= to;
}

// Records one block found (or declared) bad: its bit, the count and, while
// ListWhileFormating is checked, a line under the port's node. A block
// already set (or outside the map) is neither counted nor listed again.
void MarkBad(PortContext& context, BadBlockMap& map, std::uint64_t globalBlock, std::uint64_t chip,
             std::uint64_t blockInChip) {
  if (globalBlock > UINT32_MAX || map.Test(static_cast<std::uint32_t>(globalBlock))) return;
  map.Set(static_cast<std::uint32_t>(globalBlock));
  ++context.record.badBlocks;
  if (context.options.Get().listWhileFormating) {
    context.view.AddPortTreeLine("Chip:" + std::to_string(chip) + "  Block:" + std::to_string(blockInChip) +
                                 "  is bad block");
  }
}

// Level 0 on a disk that holds a map of a previous production: no test; the
// bits the run driver loaded are counted (and listed).
std::uint32_t CountStoredMap(PortContext& context, const BadBlockMap& map) {
  const bool list = context.options.Get().listWhileFormating;
  for (std::uint32_t block = 0; block < context.record.totalBlocks; ++block) {
    if (!map.Test(block)) continue;
    ++context.record.badBlocks;
    if (list) context.view.AddPortTreeLine("  Block:" + std::to_string(block) + "  is bad block");
  }
  return 0;
}

void ShowScanProgress(PortContext& context, std::uint32_t message, std::uint64_t total, int position) {
  ShowProgress(context, context.messages.FormatMessageText(message, total, context.record.badBlocks), position);
}

struct Geometry {
  std::uint64_t blockPerChip;   // full value: chip numbers
  std::uint32_t pagesPerBlock;
  std::uint32_t sectorsPerPage;  // as driven
  std::uint32_t sectorsPerBlock() const { return pagesPerBlock * sectorsPerPage; }
};

Geometry GeometryOf(const ports::TPortRecord& record) {
  const settings::TConstFlashType flash = FlashOf(record);
  return {flash.BlockPerChip(), flash.PagePerBlock(), record.sectorsPerPage};
}

// The NOR test of one step: the first sector of each block is erased,
// written with the pattern and read back.
std::uint32_t TestNorStep(PortContext& context, BadBlockMap& map, const Geometry& geometry, std::uint64_t b,
                          std::uint32_t step, std::span<const std::uint8_t, device::kFlashSectorSize> pattern) {
  ports::TPortRecord& record = context.record;
  const auto chip = static_cast<std::uint8_t>(b / geometry.blockPerChip);
  const std::uint64_t first = b % geometry.blockPerChip;
  std::array<std::uint8_t, device::kFlashSectorSize> readBack{};
  for (std::uint32_t i = 0; i < step; ++i) {
    const auto block = static_cast<std::uint32_t>(first + i);
    if (device::EraseBlocks(context.device, record.hDevice, chip, block, 1) != device::kCommandOk) {
      return ShowFailure(context, kMsgEraseFailed);
    }
    const auto address = static_cast<std::uint32_t>(std::uint64_t{block} * geometry.sectorsPerBlock());
    if (device::WriteFlashSectors(context.device, record.hDevice, chip, address, 1, kDataArea, kDataMode, pattern,
                                  kFlashWriteTimeout, 0, 0, 0) != device::kCommandOk) {
      return ShowFailure(context, kMsgFlashWriteFailed);
    }
    if (device::ReadFlashSectors(context.device, record.hDevice, chip, address, 1, readBack, kNorReadTimeout) !=
        device::kCommandOk) {
      return ShowFailure(context, kMsgFlashReadFailed);
    }
    if (!std::equal(pattern.begin(), pattern.end(), readBack.begin())) {
      MarkBad(context, map, b + i, chip, first + i);
    }
  }
  return 0;
}

}  // namespace

std::uint32_t ScanBadBlocks(PortContext& context, BadBlockMap& map) {
  ports::TPortRecord& record = context.record;
  record.badBlocks = 0;
  const settings::TConstFlashType flash = FlashOf(record);
  if (flash.SectorPerPage() == 8) return ScanLargePageBlocks(context, map);

  const settings::TConstProductConfig config(record.productConfig);
  const ScanLevelPlan plan = ScanLevelPlanFor(config.ScanLevel());
  if (plan.markRead && context.device.HasPreviousTable() && context.device.HasToolSignature()) {
    return CountStoredMap(context, map);
  }

  std::array<std::uint8_t, device::kFlashSectorSize> pattern{};
  PatternGenerator::ForThisThread().Fill(pattern);

  const Geometry geometry = GeometryOf(record);
  // A flash type without a step size would never advance; one block per
  // command is the smallest step there is.
  const std::uint32_t step = std::max<std::uint32_t>(flash.BlkPerScanStep(), 1);
  std::uint64_t blocksPerChip = flash.BlockPerChip() & 0xFFFFU;
  if (context.options.Get().preTest) {
    blocksPerChip = 3ULL * flash.BlkPerScanStep();
    context.options.RequestOnlyScan();
  }
  const std::uint64_t total = std::uint64_t{record.flashCount} * blocksPerChip;
  if (geometry.blockPerChip == 0 || total == 0) return 0;

  const bool nor = record.configTable[config_table::kFlashKind] == config_table::kNorFlash;
  const std::uint8_t patternByte = ScanPatternByte(plan, flash.PagePerBlock());
  std::uint32_t firstParameter = 0;
  std::uint32_t secondParameter = 0;
  if (plan.markRead) {
    firstParameter = std::uint32_t{flash.MarkByte()} * 65536U + flash.MarkPage();
    secondParameter = flash.GoodBlkValue();
  } else {
    const std::uint32_t bytePos = flash.BytePos();
    firstParameter = std::uint32_t{flash.BackData()} << 24 | std::uint32_t{flash.ForeData()} << 16 |
                     (bytePos & 0xFFU) << 8 | bytePos >> 8;
    secondParameter = flash.InitVal();
  }
  const std::uint8_t eccLevel = config.EccOpen();
  std::vector<std::uint8_t> bitmap((step + 15) / 8);

  // Each pass moves the bar through its own share, from where the shares of
  // the passes before it end.
  int base = 0;
  for (std::size_t p = 0; p < plan.passCount; ++p) {
    const ScanPass& pass = plan.passes[p];
    if (p > 0) base += plan.passes[p - 1].share;
    for (std::uint64_t b = 0; b < total; b += step) {
      const auto chip = static_cast<std::uint8_t>(b / geometry.blockPerChip);
      const std::uint64_t first = b % geometry.blockPerChip;
      if (StopRequested(context)) return ShowCancel(context);
      if (b % kProgressInterval == 0) {
        ShowScanProgress(context, plan.message, total,
                         BarPosition(static_cast<double>(b) * pass.share / static_cast<double>(total) + base));
      }

      const RunOptionValues options = context.options.Get();
      if (RangeOverride(options, b)) {
        if (options.bad) {
          for (std::uint32_t i = 0; i < step; ++i) MarkBad(context, map, b + i, chip, first + i);
        }
        continue;
      }

      if (nor) {
        if (const std::uint32_t result = TestNorStep(context, map, geometry, b, step, pattern); result != 0) {
          return result;
        }
        continue;
      }

      std::fill(bitmap.begin(), bitmap.end(), 0);
      if (device::ScanBlocks(context.device, record.hDevice, static_cast<std::uint16_t>(first),
                             static_cast<std::uint8_t>(step), chip, pass.level, eccLevel, 0, pass.optionB,
                             patternByte, firstParameter, secondParameter, bitmap) != device::kCommandOk) {
        return ShowFailure(context, kMsgScanFailed);
      }
      for (std::uint32_t i = 0; i < step; ++i) {
        if ((static_cast<unsigned>(bitmap[i / 8]) >> (i % 8) & 1U) != 0) MarkBad(context, map, b + i, chip, first + i);
      }
    }
  }
  return 0;
}

std::uint32_t ScanLargePageBlocks(PortContext& context, BadBlockMap& map) {
  ports::TPortRecord& record = context.record;
  // This method tests every block even when the map already holds the table
  // of an earlier production; those blocks count as bad from the start, so
  // that the count always equals the bad blocks in the map.
  record.badBlocks = map.CountBad();
  std::vector<std::uint8_t> pattern(kLargePageChunkBytes);
  PatternGenerator::ForThisThread().Fill(pattern);
  std::vector<std::uint8_t> readBack(kLargePageChunkBytes);

  const Geometry geometry = GeometryOf(record);
  const std::uint32_t sectorsPerBlock = geometry.sectorsPerBlock();
  const std::uint32_t total = record.totalBlocks;
  if (geometry.blockPerChip == 0) return 0;

  for (std::uint32_t n = 0; n < total; ++n) {
    const auto chip = static_cast<std::uint8_t>(n / geometry.blockPerChip);
    const auto block = static_cast<std::uint32_t>(n % geometry.blockPerChip);
    if (StopRequested(context)) return ShowCancel(context);
    if (n % kProgressInterval == 0) {
      ShowScanProgress(context, kMsgLowFormating, total,
                       BarPosition(static_cast<double>(n) * 100.0 / static_cast<double>(total)));
    }

    const RunOptionValues options = context.options.Get();
    if (RangeOverride(options, n)) {
      if (options.bad) MarkBad(context, map, n, chip, block);
      continue;
    }

    if (device::EraseBlocks(context.device, record.hDevice, chip, block, 1) != device::kCommandOk) {
      return ShowFailure(context, kMsgEraseFailed);
    }
    for (std::uint32_t offset = 0; offset < sectorsPerBlock; offset += kLargePageChunkSectors) {
      // Blocks of fewer than 128 sectors get their own size, so that the
      // test never reaches into the next block.
      const auto sectors = static_cast<std::uint8_t>(std::min<std::uint32_t>(kLargePageChunkSectors,
                                                                              sectorsPerBlock - offset));
      const std::size_t bytes = std::size_t{sectors} * device::kFlashSectorSize;
      const auto address = static_cast<std::uint32_t>(std::uint64_t{block} * sectorsPerBlock + offset);
      if (device::WriteFlashSectors(context.device, record.hDevice, chip, address, sectors, kDataArea, kDataMode,
                                    std::span<const std::uint8_t>(pattern).first(bytes), kFlashWriteTimeout, 0, 0,
                                    0) != device::kCommandOk) {
        return ShowFailure(context, kMsgFlashWriteFailed);
      }
      if (device::ReadFlashSectors(context.device, record.hDevice, chip, address, sectors, readBack,
                                   kLargePageReadTimeout) != device::kCommandOk) {
        return ShowFailure(context, kMsgFlashReadFailed);
      }
      if (!std::equal(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(bytes), readBack.begin())) {
        MarkBad(context, map, n, chip, block);
        break;
      }
    }
  }
  return 0;
}

}  // namespace viduza::production
