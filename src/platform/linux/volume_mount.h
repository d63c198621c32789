#pragma once
// Mounting a unit's volume where the file API finds it: a mount that exists
// already (an automounter's) is used as it is; otherwise the tool mounts the
// volume itself in a folder of its own, a FAT volume read-write with the
// options a copy station needs, an ISO 9660 one read-only, and unmounts it
// again before the disk goes. After a change of medium (a zone switch, a
// protection change) the volume is unmounted and the kernel's view of the
// unit (its size, write protection and partitions) read afresh before the
// next mount.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host_errors.h"
#include "platform/linux/unit_state.h"
#include "platform/linux/volume_files.h"

namespace viduza::platform::linux_host {

// The mount options of a FAT volume the tool mounts: data reach the disk as
// files are closed, names are UTF-8, 8.3 names are shown as stored, and an
// error makes the volume read-only rather than going on writing.
inline constexpr const char* kFatMountOptions = "flush,utf8,shortname=mixed,errors=remount-ro";

// The folder under which the tool's mounts of this process live:
// /run/viduza/<pid> (the system's run-time folder), or the temporary
// folder's viduza-<uid>/<pid> where /run cannot be written.
std::filesystem::path ProcessMountFolder();

// Unmounts and removes what processes that no longer run left mounted under
// the tool's mount folders.
void RemoveAbandonedMounts();

class UnitVolume {
 public:
  // sysRoot and devRoot are /sys and /dev; mountPoint is the tool's folder
  // for this volume (made when first mounted).
  // genericName is the unit's generic SCSI node ("sg2"), through which the
  // medium is checked before each use: a change that a command of the tool
  // made (a zone switch) is found there before the file system meets it.
  UnitVolume(std::string blockName, std::string genericName, bool cdRom, std::shared_ptr<UnitState> unit,
             std::filesystem::path mountPoint, std::filesystem::path sysRoot = "/sys",
             std::filesystem::path devRoot = "/dev");
  ~UnitVolume();
  UnitVolume(const UnitVolume&) = delete;
  UnitVolume& operator=(const UnitVolume&) = delete;

  // The mounted volume, mounting it first when needed: kErrorNotReady
  // without a medium, kErrorUnrecognizedVolume when no file system mounts,
  // kErrorDeviceNotConnected once the unit is gone.
  HostError Acquire(MountedRoot& root);
  // Unmounts the tool's own mount (lazily when the unit is gone).
  void Release();
  // Before a command is sent to the unit: the tool's own mount is flushed
  // and unmounted (kept, flushed, while a file on it is open), so that no
  // file system of a medium the command replaces writes on afterwards.
  void ReleaseForCommand();
  // Whether the tool itself made the kernel look at the unit again within
  // the window (which the kernel may answer with a media change event).
  bool RecentlyRefreshed(std::chrono::steady_clock::duration window) const;

 private:
  HostError MountLocked(MountedRoot& root);
  // Checks the medium (a change is noted in the unit's state); false when
  // there is none or the unit is gone, with the error for the caller.
  bool ProbeLocked(HostError& error);
  void RefreshKernelView();
  void UnmountLocked();

  const std::string blockName_;
  const std::string genericName_;
  const bool cdRom_;
  const std::shared_ptr<UnitState> unit_;
  const std::filesystem::path mountPoint_;
  const std::filesystem::path sysRoot_;
  const std::filesystem::path devRoot_;

  std::mutex mutex_;
  int probeFd_ = -1;
  bool mounted_ = false;
  bool ours_ = false;
  std::filesystem::path folder_;
  std::uint32_t mountedGeneration_ = 0;
  std::uint32_t refreshedGeneration_ = 0;
  std::atomic<std::chrono::steady_clock::rep> refreshedAt_{0};
};

}  // namespace viduza::platform::linux_host
