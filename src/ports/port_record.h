#pragma once
// Everything one disk's production needs, one record per port. Several
// blocks are copied into the record whole, so their widths are fixed.
//
// A record is filled by the main thread (arrival, removal, job start) and
// then handed to the port's worker by order: while `running` is set the main
// thread only clears `running` (to ask for a stop) and counts
// `elapsedSeconds`; those two fields are therefore atomic.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/device_handle.h"

namespace viduza::ports {

inline constexpr std::size_t kDriveNameSize = 2;
inline constexpr std::size_t kStatusTextSize = 128;
inline constexpr std::size_t kSerialTextSize = 18;
inline constexpr std::size_t kZoneCount = 3;
inline constexpr std::size_t kAltZoneCount = 2;
inline constexpr std::size_t kProductConfigSize = 435;
inline constexpr std::size_t kSysInfoExtraSize = 20;
inline constexpr std::size_t kConfigTableSize = 512;
inline constexpr std::size_t kRomCodeRecordSize = 32'830;
inline constexpr std::size_t kFlashTypeSize = 238;
inline constexpr std::size_t kDevicePathSize = 200;

struct TPortRecord {
  // Open handle on the disk's device path; null when none.
  platform::DeviceHandle hDevice;
  // Drive letter of the disk's volume and a terminating NUL.
  std::array<char, kDriveNameSize> driveName{};
  // 1 while the port's worker runs a job.
  std::atomic<std::uint8_t> running{0};
  // Seconds since the job started, counted by the one-second timer.
  std::atomic<std::int32_t> elapsedSeconds{0};
  // The port's top-level node in the bad-block view; owned by the view.
  void* badBlkNode = nullptr;
  // Which job the next start runs instead of production (1 = selected).
  std::uint8_t listBadBlocksMode = 0;
  std::uint8_t bootLoaderTestMode = 0;
  std::uint8_t eccTestMode = 0;
  // Where and how far apart the low-level format looks for a page to hold
  // the system information (0 and 32 at job start).
  std::uint32_t sysInfoSearchStart = 0;
  std::uint32_t sysInfoSearchStep = 0;
  std::uint32_t totalBlocks = 0;
  std::uint32_t badBlocks = 0;
  std::uint8_t flashCount = 0;
  std::uint8_t doubleChannel = 0;
  std::uint8_t dieDoubled = 0;
  std::int32_t flashTypeIndex = 0;
  // The flash type record the port was bound to by identification or by the
  // panel's choice, as it was then (all zero: none), and the identifier the
  // identification read (0: the panel's choice). An edit of the flash type
  // table is checked against them.
  std::array<std::uint8_t, kFlashTypeSize> boundFlashType{};
  std::uint32_t identifiedFlashId = 0;
  // Text of the port's progress bar, NUL-terminated.
  std::array<char, kStatusTextSize> statusText{};
  std::array<char, kSerialTextSize> serialText{};
  std::uint32_t goodBlocks = 0;
  // Final sizes of zones 0, 1 and 2, in 512-byte sectors.
  std::array<std::uint32_t, kZoneCount> zoneSectors{};
  // Configured private zone size in sectors plus 2.
  std::uint32_t privateZoneSectors = 0;
  // Sizes of zones 0 and 1 as worked out by the configuration table builder.
  std::array<std::uint32_t, kAltZoneCount> zoneAltSectors{};
  std::uint8_t sectorsPerPage = 0;
  // The job's copy of the production configuration block.
  std::array<std::uint8_t, kProductConfigSize> productConfig{};
  std::array<std::uint8_t, kSysInfoExtraSize> sysInfoExtra{};
  // The configuration table sent to the controller.
  std::array<std::uint8_t, kConfigTableSize> configTable{};
  // Good capacity in sectors, set by the low-level format.
  std::uint32_t capacitySectors = 0;
  // The ROM code record being downloaded.
  std::array<std::uint8_t, kRomCodeRecordSize> romCode{};
  // The port's copy of its flash type record.
  std::array<std::uint8_t, kFlashTypeSize> flashType{};
  // Device interface path of the disk, NUL-terminated.
  std::array<char, kDevicePathSize> devicePath{};
  // 1 when a requested fixed zone size did not fit and a percentage was used.
  std::uint8_t zoneFallback = 0;
  // Pass counter and overflow counter of the ECC test.
  std::array<std::uint64_t, 2> eccCounters{};

  // Sets every field to zero and lets go of the device handle.
  void Reset();
};

static_assert(sizeof(TPortRecord::driveName) == 2);
static_assert(sizeof(TPortRecord::statusText) == 128);
static_assert(sizeof(TPortRecord::serialText) == 18);
static_assert(sizeof(TPortRecord::zoneSectors) == 3 * 4);
static_assert(sizeof(TPortRecord::zoneAltSectors) == 2 * 4);
static_assert(sizeof(TPortRecord::productConfig) == 435);
static_assert(sizeof(TPortRecord::sysInfoExtra) == 20);
static_assert(sizeof(TPortRecord::configTable) == 512);
static_assert(sizeof(TPortRecord::romCode) == 32'830);
static_assert(sizeof(TPortRecord::flashType) == 238);
static_assert(sizeof(TPortRecord::devicePath) == 200);
static_assert(sizeof(TPortRecord::eccCounters) == 16);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

}  // namespace viduza::ports
