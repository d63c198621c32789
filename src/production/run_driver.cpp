#include "production/run_driver.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "device/vendor_commands.h"
#include "diagnostics/diagnostic_jobs.h"
#include "ports/record_text.h"
#include "production/bad_block_map.h"
#include "production/bad_block_scan.h"
#include "production/downloads.h"
#include "production/low_level_format.h"
#include "production/message_codes.h"
#include "production/old_bad_block_table.h"
#include "production/phase_progress.h"
#include "production/port_status.h"
#include "production/scan_fill.h"
#include "production/scan_levels.h"
#include "settings/flash_type.h"
#include "settings/product_config.h"

namespace viduza::production {
namespace {

constexpr std::uint64_t kSectorsPerMegabyte = 2048;

std::string DiskSizeCaption(std::uint64_t megabytes) { return ": DiskSize: " + std::to_string(megabytes) + "MB"; }

// The message of `code` with its numbers: red, position 0.
std::uint32_t ShowFailureText(PortContext& context, std::uint32_t code, const std::string& text) {
  SetStatusText(context.record, text);
  context.view.SetTextColour(TextColour::Red);
  context.view.SetBarText(std::string_view(context.record.statusText.data()));
  context.view.SetPosition(0);
  return code;
}

// The job's outcome in blue: the status text followed by `suffix`.
void ShowDone(PortContext& context, const std::string& text, const std::string& suffix) {
  SetStatusText(context.record, text);
  context.view.SetTextColour(TextColour::Blue);
  context.view.SetBarText(std::string(context.record.statusText.data()) + suffix);
  context.view.SetPosition(0);
}

// True when `path` names a folder on the host.
bool FolderExists(platform::IHostFiles& files, std::string_view path) {
  std::uint32_t attributes = 0;
  return files.QueryAttributes(path, attributes) == platform::kErrorSuccess &&
         (attributes & platform::kAttributeDirectory) != 0;
}

// The host's critical-error boxes are kept off while the object lives.
class CriticalErrorsSuppressed {
 public:
  explicit CriticalErrorsSuppressed(platform::IHostSystem& system)
      : system_(system), previous_(system.SetErrorMode(platform::kSemFailCriticalErrors)) {}
  ~CriticalErrorsSuppressed() { system_.SetErrorMode(previous_); }
  CriticalErrorsSuppressed(const CriticalErrorsSuppressed&) = delete;
  CriticalErrorsSuppressed& operator=(const CriticalErrorsSuppressed&) = delete;

 private:
  platform::IHostSystem& system_;
  std::uint32_t previous_;
};

// The files of zone 0: ".\LoginFiles" to a write-protected zone 0, else
// ".\BootFiles" to a bootable one, then the folder of Zone0FilePath unless
// zone 0 is write-protected or a CD-ROM. Returns 0, or 0x8216 after showing
// it.
std::uint32_t CopyZone0Files(PortContext& context, const RunEnvironment& environment) {
  const settings::TConstProductConfig config(context.record.productConfig);
  const char drive = context.record.driveName[0];
  platform::IHostFiles& files = environment.files.files;
  const auto copy = [&](std::string_view folder) {
    return CopyFolderToDrive(context, environment.files, folder, drive, "");
  };
  bool copied = true;
  if (config.Zone0WriteProtect() != 0 && FolderExists(files, kLoginFilesFolder)) {
    copied = copy(kLoginFilesFolder);
  } else if (config.Bootable() != 0 && FolderExists(files, kBootFilesFolder)) {
    copied = copy(kBootFilesFolder);
  }
  const std::string zone0Folder = context.image.Tail().Zone0FilePath();
  if (copied && !zone0Folder.empty() && config.Zone0WriteProtect() == 0 &&
      config.Zone0DiskType() != settings::kDiskTypeCdRom && FolderExists(files, zone0Folder)) {
    const CriticalErrorsSuppressed suppressed(environment.system);
    copied = copy(zone0Folder);
  }
  if (copied) return 0;
  return ShowFailureText(context, kMsgCopyFailed, " " + context.messages.GetMessageText(kMsgCopyFailed));
}

// The folder of Zone1FilePath, when zone 1 has sectors: the copy table for
// zone 1 and the production code again, then the disk API switches the
// drive to zone 1; once it has, the drive's space is asked for (so the
// system mounts the new file system) and the folder is copied. A switch
// that does not succeed skips the copy without a message. Returns 0, the
// code of a failed download, or 0x8216 after showing it.
std::uint32_t CopyZone1Files(PortContext& context, const RunEnvironment& environment) {
  const ports::TPortRecord& record = context.record;
  platform::IHostFiles& files = environment.files.files;
  const std::string zone1Folder = context.image.Tail().Zone1FilePath();
  if (zone1Folder.empty() || record.zoneSectors[1] == 0 || !FolderExists(files, zone1Folder)) return 0;
  if (const std::uint32_t result = SendConfigTable(context, ConfigTableVariant::CopyZone1, false, 0); result != 0) {
    return result;
  }
  if (const std::uint32_t result = SendRomCode(context, false, false); result != 0) return result;

  const char letter = record.driveName[0];
  const std::string drive = std::string(1, letter) + ":";
  bool mapped = false;
  if (environment.diskApi != nullptr) {
    const std::string password = settings::TConstProductConfig(record.productConfig).pZonePassword();
    const int index = environment.diskApi->GetDeviceIndex(drive);
    mapped = environment.diskApi->MapHideZone(index, kShowZone1, password.c_str()) == kMappingDone;
  }
  environment.files.Wait(kZoneSwitchWait);
  if (!mapped) return 0;
  platform::DiskSpace space;
  files.QueryDiskSpace(DriveFolder(letter, ""), space);
  const CriticalErrorsSuppressed suppressed(environment.system);
  if (CopyFolderToDrive(context, environment.files, zone1Folder, letter, "")) return 0;
  return ShowFailureText(context, kMsgCopyFailed, " " + context.messages.GetMessageText(kMsgCopyFailed));
}

}  // namespace

std::uint64_t TotalBlocksOf(const ports::TPortRecord& record) {
  const settings::TConstFlashType flash(record.flashType);
  std::uint64_t total = std::uint64_t{record.flashCount} * flash.BlockPerChip();
  if (flash.BlockPerChip2() > 0 && total > 0) total = total - flash.BlockPerChip() + flash.BlockPerChip2();
  return total;
}

std::uint32_t RunProduction(PortContext& context, const RunEnvironment& environment) {
  IBadBlockNode& node = environment.node;
  ports::TPortRecord& record = context.record;
  const settings::TConstFlashType flash(record.flashType);
  const settings::TConstProductConfig config(record.productConfig);
  const std::uint8_t scanLevel = config.ScanLevel();
  const bool testLevel = scanLevel == kTestScanLevel;

  // 1.-2. The block count and the run's map.
  record.badBlocks = 0;
  const std::uint64_t total = TotalBlocksOf(record);
  record.totalBlocks =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  std::optional<BadBlockMap> ownMap;
  std::optional<BadBlockMap>& map = environment.keptMap != nullptr ? *environment.keptMap : ownMap;
  map.reset();
  if (total == record.totalBlocks) map = BadBlockMap::Create(record.totalBlocks);
  if (!map) return ShowFailure(context, kMsgMemoryAllocation);
  record.configTable.fill(0);
  record.goodBlocks = 0;

  // 3.-4. Scan table and scan code.
  if (const std::uint32_t result = SendConfigTable(context, ConfigTableVariant::Scan, false, 0); result != 0) {
    return result;
  }
  if (const std::uint32_t result = SendRomCode(context, true, false); result != 0) return result;

  // 5. The previous production's table, at level 0.
  if (scanLevel == kReloadScanLevel && context.device.HasPreviousTable() && context.device.HasToolSignature()) {
    if (const device::CommandResult result = LoadOldBadBlockTable(context, *map); result != 0) return result;
  }

  // 6. The scan. A failed scan leaves the stored table untrusted.
  if (const std::uint32_t result = ScanBadBlocks(context, *map); result != 0) {
    context.device.DeviceInfoReply[device::TPortDevice::kOffTablePresent] = 0;
    return result;
  }

  // 7.-8.
  if (record.badBlocks >= record.totalBlocks || record.totalBlocks - record.badBlocks <= kMinGoodBlocks) {
    return ShowFailureText(context, kMsgTooManyBadBlocks,
                           context.messages.FormatMessageText(kMsgTooManyBadBlocks, record.totalBlocks,
                                                              record.badBlocks));
  }
  record.goodBlocks = record.totalBlocks - record.badBlocks;

  // 9. A scan only.
  if (config.OnlyScan() != 0) {
    const std::uint64_t megabytes =
        std::uint64_t{record.goodBlocks} * flash.PagePerBlock() * record.sectorsPerPage / kSectorsPerMegabyte;
    node.AppendToCaption(DiskSizeCaption(megabytes));
    ShowDone(context,
             context.messages.FormatMessageText(kMsgScanFinished, record.totalBlocks, record.badBlocks, megabytes),
             "MB  " + ElapsedTimeText(record.elapsedSeconds.load()));
    return 0;
  }

  // 10. The low-level format, again while the system information or a
  // block marker does not take.
  std::uint32_t format = 0;
  for (int run = 0; run < kMaxLowLevelFormats; ++run) {
    format = LowLevelFormat(context, *map, testLevel);
    if (format != kMsgSysInfoWriteFailed) break;
  }
  // A run whose marker check failed goes on with its progress text to the
  // last block, so the bar would still read as a format in progress: the
  // job ends showing what failed.
  if (format == kMsgSysInfoWriteFailed) return ShowFailure(context, format);
  if (format != 0) return format;

  // 11.-12. The copy table and the production code.
  if (const std::uint32_t result = SendConfigTable(context, ConfigTableVariant::Copy, testLevel, 0); result != 0) {
    return result;
  }
  if (const std::uint32_t result = SendRomCode(context, false, testLevel); result != 0) return result;

  // 13. The test level fills the disk with the scan files and formats it
  //     again with the blocks that failed under them.
  if (testLevel) {
    FillWithScanFiles(context, environment.files, *map);
    LowLevelFormat(context, *map, false);
  }

  // 14. (A job that goes on with the map keeps it.)
  if (environment.keptMap == nullptr) map.reset();

  // 15. The files of zone 0.
  if (const std::uint32_t result = CopyZone0Files(context, environment); result != 0) return result;

  // 16. The files of zone 1.
  if (const std::uint32_t result = CopyZone1Files(context, environment); result != 0) return result;

  // 17. Finished.
  std::uint64_t sectors = 0;
  for (const std::uint32_t zone : record.zoneSectors) sectors += zone;
  const std::uint64_t megabytes = sectors / kSectorsPerMegabyte;
  // The boot-loader test (chosen by its box, or running as the port's job)
  // lists pages under the node; the size would only repeat itself.
  if (!context.options.Get().bootLoadTest && record.bootLoaderTestMode == 0) {
    node.AppendToCaption(DiskSizeCaption(megabytes));
  }
  ShowDone(context,
           context.messages.FormatMessageText(kMsgFinished, record.totalBlocks, record.badBlocks, megabytes),
           ElapsedTimeText(record.elapsedSeconds.load()));
  return 0;
}

bool OpenPortDevice(WorkerPort& worker) {
  ports::TPortRecord& record = worker.context.record;
  if (record.hDevice != nullptr) return true;
  platform::HostError error = platform::kErrorSuccess;
  record.hDevice =
      worker.storage.OpenDevice(ports::RecordText(record.devicePath), platform::DeviceAccess::ReadWrite, error);
  if (record.hDevice != nullptr) return true;
  worker.row.ClearRow();
  record.driveName.fill('\0');
  return false;
}

RunEnvironment WorkerRunEnvironment(WorkerPort& worker) {
  return {worker.row, worker.files, worker.system, worker.diskApi};
}

WorkerResult Thread0Execute(WorkerPort& worker) {
  ports::TPortRecord& record = worker.context.record;
  record.sysInfoSearchStep = kSysInfoSearchStep;
  if (record.listBadBlocksMode != 0) return diagnostics::ListBadBlocks(worker);
  if (record.bootLoaderTestMode != 0) return diagnostics::BootLoaderTest(worker);
  if (record.eccTestMode != 0) return diagnostics::EccTest(worker);
  if (!OpenPortDevice(worker)) return {WorkerOutcome::DiskGone, 0};
  record.running.store(1);
  record.sysInfoSearchStart = 0;
  const std::uint32_t code = RunProduction(worker.context, WorkerRunEnvironment(worker));
  record.running.store(0);
  record.hDevice.reset();
  return {WorkerOutcome::Ran, code};
}

}  // namespace viduza::production
