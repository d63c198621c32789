// The bad-block listing: the blocks that the map stored by the disk's last
// production marks bad, one line each, and their total. The blocks of the
// system area are marked in the stored map too, but they are not bad: they
// are named on a line of their own and not counted.

#include <algorithm>
#include <optional>
#include <string>

#include "diagnostics/diagnostic_jobs.h"
#include "diagnostics/stored_bad_block_map.h"
#include "diagnostics/tree_line_texts.h"
#include "production/message_codes.h"
#include "settings/flash_type.h"

namespace viduza::diagnostics {

using production::WorkerOutcome;
using production::WorkerResult;

WorkerResult ListBadBlocks(production::WorkerPort& worker) {
  if (!production::OpenPortDevice(worker)) return {WorkerOutcome::DiskGone, 0};
  production::PortContext& context = worker.context;
  ports::TPortRecord& record = context.record;
  production::IPortView& view = context.view;
  const auto end = [&](WorkerOutcome outcome) {
    record.hDevice.reset();
    return WorkerResult{outcome, 0};
  };

  const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
  const std::uint32_t blocksPerChip = flash.BlockPerChip();
  const std::uint64_t total = production::TotalBlocksOf(record);
  if (record.flashCount == 0 || blocksPerChip == 0 || total == 0) {
    view.AddPortTreeLine("No flash type chosen for this disk: nothing to list");
    return end(WorkerOutcome::DiagnosticFailed);
  }
  record.badBlocks = 0;
  record.totalBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
  std::optional<production::BadBlockMap> map;
  if (total == record.totalBlocks) map = production::BadBlockMap::Create(record.totalBlocks);
  if (!map) {
    view.AddPortTreeLine(context.messages.GetMessageText(production::kMsgMemoryAllocation));
    return end(WorkerOutcome::DiagnosticFailed);
  }

  const StoredMapRead stored = ReadStoredBadBlockMap(context, *map);
  if (!stored.read) {
    view.AddPortTreeLine(stored.problem);
    return end(WorkerOutcome::DiagnosticFailed);
  }
  const std::uint32_t systemEnd = stored.systemFirstBlock + stored.systemBlocks;
  if (stored.systemBlocks > 0) {
    view.AddPortTreeLine("System area: Chip:0  Block:" + std::to_string(stored.systemFirstBlock) + " to " +
                         std::to_string(systemEnd - 1) + "  (not counted)");
  }
  for (std::uint32_t block = 0; block < map->TotalBlocks(); ++block) {
    if (!map->Test(block) || (block >= stored.systemFirstBlock && block < systemEnd)) continue;
    ++record.badBlocks;
    view.AddPortTreeLine(BadBlockLine(block / blocksPerChip, block % blocksPerChip));
  }
  view.AddPortTreeLine(TotalBadBlocksLine(record.badBlocks));
  return end(WorkerOutcome::Ran);
}

}  // namespace viduza::diagnostics
