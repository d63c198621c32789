/*
 * Runs the fill test. FillWithScanFiles queries the drive's total size, keeps its low 32 bits as
 * the capacity, and calls CopyScanFilesPass for pass 0, 1, 2 and so on over the ScanFiles folder.
 * Each pass walks the folder recursively and copies files to the drive. After every file and
 * folder it calls CollectFailedBlocks, which moves the controller's failed-block list into the
 * shared BadBlockMap and clears it. One ScanFillProgress is passed through every pass and every
 * recursion level, so the byte count and the bar base carry across them.
 */
#include "production/scan_fill.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "production/port_status.h"

namespace viduza::production {

namespace {

// Relative, so it resolves against the process's working directory rather than the executable's
// folder.
constexpr std::string_view kScanFilesFolder = ".\\ScanFiles";

// The first byte of the controller's word at `address`, or nothing when the
// read fails.
std::optional<std::uint8_t> ReadControllerByte(PortContext& context, std::uint16_t address) {
  // Value-initialised so the unused second byte is zero; only word[0] is handed back.
  std::array<std::uint8_t, 2> word{};
  if (!device::ReadControllerWord(context.device, context.record.hDevice, address, word)) return std::nullopt;
  return word[0];
}

void ShowPassProgress(PortContext& context, ScanFillProgress& progress) {
  const ports::TPortRecord& record = context.record;
  // The percentage of the capacity copied so far, added to the base the pass started from: 250 MB
  // of 1,000 MB with base 50 gives 75 before BarPosition. A zero capacity gives 0 instead of
  // dividing by zero.
  const double share = progress.capacity == 0 ? 0.0
                                              : static_cast<double>(progress.cumulativeBytes) * 100.0 /
                                                    static_cast<double>(progress.capacity);
  // Stored so that the end of the pass can make it the next pass's base.
  progress.barPosition = BarPosition(share + progress.progressBase);
  ShowProgress(context, context.messages.FormatMessageText(kMsgLowFormating, record.totalBlocks, record.badBlocks),
               progress.barPosition);
}

}  // namespace

void CollectFailedBlocks(PortContext& context, BadBlockMap& map) {
  // A failed read of the count gives 0, so nothing is read. A larger count is capped at the room,
  // (0xD3F7 - 0xD34E) / 2 = 84 entries, so entry reads never reach the count byte.
  const std::uint32_t count =
      std::min<std::uint32_t>(ReadControllerByte(context, kFailedListCount).value_or(0), kFailedListCapacity);
  // Decided once per call, so the option is only looked up when the list has entries.
  const bool list = count > 0 && context.options.Get().listWhileFormating;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each entry takes two addresses: entry 3 has its high byte at kFailedListEntries + 6 and its
    // low byte at + 7.
    const auto address = static_cast<std::uint16_t>(kFailedListEntries + 2 * i);
    const auto high = ReadControllerByte(context, address);
    const auto low = ReadControllerByte(context, static_cast<std::uint16_t>(address + 1));
    if (!high || !low) continue;
    // High byte first: high 0x01 and low 0x2C give block 300.
    const std::uint32_t block = std::uint32_t{*high} << 8 | *low;
    if (map.Test(block)) continue;  // known already, or no block of this disk
    map.Set(block);
    // Counted only when the bit was newly set, so a block reported in several collections adds one
    // bad block.
    ++context.record.badBlocks;
    if (list) context.view.AddPortTreeLine("  Block:" + std::to_string(block) + "  is bad block");
  }
  const std::array<std::uint8_t, 2> zero{};
  // The count is zeroed even when some entry reads failed, so those entries are dropped rather
  // than read again at the next collection.
  device::WriteControllerWord(context.device, context.record.hDevice, kFailedListCount, zero);
}

bool CopyScanFilesPass(PortContext& context, const FileCopyHost& host, std::string_view sourceFolder, char drive,
                       std::string_view subPath, std::uint32_t pass, ScanFillProgress& progress, BadBlockMap& map) {
  // Set before the folder is listed, so each pass and each subfolder puts the plain low-format
  // text back on the bar.
  SetStatusText(context.record, " " + context.messages.GetMessageText(kMsgLowFormating));
  context.view.SetTextColour(TextColour::Blue);
  context.view.SetBarText(std::string_view(context.record.statusText.data()));

  std::vector<platform::FindData> entries;
  // A folder that cannot be listed ends the pass, and through the false result also ends
  // FillWithScanFiles's loop.
  if (!ListFolder(host.files, sourceFolder, entries)) return false;
  for (const platform::FindData& entry : entries) {
    if (IsDotEntry(entry)) continue;
    const std::string sourcePath = JoinHostPath(sourceFolder, entry.name);
    if (const std::uint32_t skipped = SkippedEntryMessage(entry); skipped != 0) {
      // Left out as the zone copies leave it out, and said once: every pass
      // meets it again.
      if (pass == 0) context.view.AddPortTreeLine(context.messages.GetMessageText(skipped) + sourcePath);
      continue;
    }
    if (IsFolderEntry(entry)) {
      // subPath is empty only in the root call, so the pass prefix is applied once per pass and
      // nested folders keep their names under it.
      const std::string name = subPath.empty() ? "-idx" + std::to_string(pass) + entry.name : entry.name;
      const std::string folderSubPath = std::string(subPath) + "\\" + name;
      const std::string folder = DriveFolder(drive, folderSubPath);
      // Any result other than kErrorSuccess, or a path too long for the host, ends the whole pass.
      if (!HostPathFits(folder) || host.files.MakeDirectory(folder) != platform::kErrorSuccess) return false;
      // Collected before recursing, so blocks that failed while the folder was created are taken
      // before its contents are copied.
      CollectFailedBlocks(context, map);
      // The recursion shares progress and map, so bytes and bad blocks add up across nesting
      // levels, and a false from any depth unwinds every level.
      if (!CopyScanFilesPass(context, host, sourcePath, drive, folderSubPath, pass, progress, map)) return false;
      continue;
    }
    // Checked before copying, so a file that would overshoot is not copied and the count keeps its
    // old value: capacity 1,000 with 900 copied and a 200-byte file gives 1,100, which ends the
    // pass.
    const std::uint64_t bytes = progress.cumulativeBytes + entry.size;
    if (bytes > progress.capacity) return false;
    const std::string destination = JoinHostPath(DriveFolder(drive, subPath), entry.name);
    if (!HostPathFits(sourcePath) || !HostPathFits(destination) ||
        host.files.CopyFileContents(sourcePath, destination, false) != platform::kErrorSuccess) {
      return false;
    }
    // Added only after the copy succeeded.
    progress.cumulativeBytes = bytes;
    CollectFailedBlocks(context, map);
    // Checked after collecting, so the blocks of the last copy still reach the map before the
    // cancel.
    if (StopRequested(context)) {
      ShowCancel(context);
      return false;
    }
    ShowPassProgress(context, progress);
  }
  // Also runs at the end of each subfolder's call, so the bar positions that follow are the
  // cumulative share added to where the bar now stands.
  progress.progressBase = progress.barPosition;
  return true;
}

std::uint32_t FillWithScanFiles(PortContext& context, const FileCopyHost& host, BadBlockMap& map) {
  // Only the first character of the drive name is used; a non-letter ends the test before any
  // query.
  const char drive = context.record.driveName[0];
  platform::DiskSpace space;
  if (!IsDriveLetter(drive)) return 0;
  if (host.files.QueryDiskSpace(DriveFolder(drive, ""), space) != platform::kErrorSuccess) return 0;
  ScanFillProgress progress;
  // A drive of 4 GiB or more keeps only the low 32 bits: 4 GiB + 1 MiB gives a capacity of 1 MiB.
  progress.capacity = static_cast<std::uint32_t>(space.totalBytes & 0xFFFF'FFFFULL);
  // There is no pass limit; the loop ends only on a failed pass or a pass that adds no bytes.
  for (std::uint32_t pass = 0;; ++pass) {
    const std::uint64_t before = progress.cumulativeBytes;
    if (!CopyScanFilesPass(context, host, kScanFilesFolder, drive, "", pass, progress, map)) break;
    // A pass that copied nothing, for example one with only empty files, would otherwise repeat
    // forever.
    if (progress.cumulativeBytes == before) break;
  }
  // The result is 0 however the passes ended.
  return 0;
}

}  // namespace viduza::production
