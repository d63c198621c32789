#pragma once
// The production run of one port: the worker body that a started port runs
// on its own thread, and the production sequence itself, which puts the
// phases in order, checks what lies between them and shows how the job
// ended on the port's bar.
//
//   scan table and scan code -> (level 0: the stored bad-block table)
//   -> bad-block scan -> more than 10 good blocks? -> [OnlyScan: done]
//   -> low-level format (again while it reports 0x820b, 20 runs at most;
//      it ends with the high-level format) -> copy table -> production code
//   -> (test level: fill test and a second low-level format)
//   -> the files of zone 0 through the drive letter
//   -> (a folder for zone 1: the drive is switched to zone 1 through the
//      disk API component, and the folder copied to it)
//   -> "Finished ..." with the block counts, the size and the elapsed time.

#include <cstdint>
#include <optional>

#include "platform/host_storage.h"
#include "platform/host_system.h"
#include "ports/port_row.h"
#include "production/bad_block_map.h"
#include "production/bad_block_node.h"
#include "production/file_copy.h"
#include "production/zone_mapping.h"
#include "production/port_context.h"

namespace viduza::production {

inline constexpr std::uint32_t kMsgFinished = 0x8016;
inline constexpr std::uint32_t kMsgScanFinished = 0x8018;
inline constexpr std::uint32_t kMsgTooManyBadBlocks = 0x8219;
inline constexpr std::uint32_t kMsgCopyFailed = 0x8216;
// A disk needs more good blocks than this.
inline constexpr std::uint32_t kMinGoodBlocks = 10;
// Runs of the low-level format while it reports 0x820b.
inline constexpr int kMaxLowLevelFormats = 20;
// The stored bad-block table is reloaded at this ScanLevel item.
inline constexpr std::uint8_t kReloadScanLevel = 0;
// sysInfoSearchStep at the start of every job.
inline constexpr std::uint32_t kSysInfoSearchStep = 32;

// Folders of the program's folder (the current folder) copied to zone 0.
inline constexpr std::string_view kLoginFilesFolder = ".\\LoginFiles";
inline constexpr std::string_view kBootFilesFolder = ".\\BootFiles";

// The wait after the drive was switched to zone 1.
inline constexpr std::chrono::milliseconds kZoneSwitchWait{100};
// The disk API's map flag that shows zone 1, and its result for success.
inline constexpr int kShowZone1 = 1;
inline constexpr int kMappingDone = 1;

// What a run reaches besides its port: the port's node in the bad-block
// view, the host's files (folders are copied through the drive letter), the
// host's error mode and the disk API component (null: there is none, and a
// zone 1 folder is never copied).
// `keptMap`: where a job that goes on after the run (the ECC test) takes
// the run's bad-block map over instead of letting it be freed; it then holds
// the blocks the scan found bad, those of the system area the format wrote
// and those whose markers did not take. Null: the map is freed.
struct RunEnvironment {
  IBadBlockNode& node;
  FileCopyHost files;
  platform::IHostSystem& system;
  IZoneMapping* diskApi = nullptr;
  std::optional<BadBlockMap>* keptMap = nullptr;
};

// Blocks of all chips: flashCount x BlockPerChip, the last chip holding
// BlockPerChip2 blocks when that is set. Computed wide; the caller decides
// whether it fits.
std::uint64_t TotalBlocksOf(const ports::TPortRecord& record);

// The production sequence on the port of `context` (its record, device
// block and handle). Returns 0 when the disk is finished (or scanned, with
// OnlyScan), otherwise the code of the phase that failed, whose message is
// already on the bar: 0x820d, 0x8221, 0x8219, the scan's and the low-level
// format's codes (0x8101 when stopped), or the CommandResult of a failed
// reload of the stored table (which leaves the bar as it was). The folders
// of Zone0FilePath and Zone1FilePath are those the settings image's tail
// names.
std::uint32_t RunProduction(PortContext& context, const RunEnvironment& environment);

// What a worker run came to.
enum class WorkerOutcome : std::uint8_t {
  Ran,               // the job ran; its result is in WorkerResult::code (0: done)
  DiskGone,          // the device could not be opened again: the row was cleared
  DiagnosticFailed,  // a diagnostic job found a fault or could not do its work;
                     // its lines say which (code: the message code, if any)
};

struct WorkerResult {
  WorkerOutcome outcome = WorkerOutcome::Ran;
  std::uint32_t code = 0;
};

struct WorkerPort {
  PortContext& context;  // its view is `row`
  platform::IHostStorage& storage;
  ports::TPortRow& row;
  FileCopyHost files;
  platform::IHostSystem& system;
  IZoneMapping* diskApi = nullptr;
};

// Opens the device again from devicePath when the handle was closed. False
// when that fails: the disk has gone, and the row is cleared.
bool OpenPortDevice(WorkerPort& worker);

// The run environment of the worker's port (its row is its node).
RunEnvironment WorkerRunEnvironment(WorkerPort& worker);

// The worker body of a started port, on the port's own thread. A port with
// one of the mode flags set runs that diagnostic job instead (the bad-block
// listing, the boot-loader test or the ECC test), which opens the device,
// keeps `running` and closes the handle itself. Otherwise: opens the device
// (a failure means the disk has gone: the row is cleared and nothing runs),
// sets `running`, runs the production and then clears `running` and closes
// the handle.
WorkerResult Thread0Execute(WorkerPort& worker);

}  // namespace viduza::production
