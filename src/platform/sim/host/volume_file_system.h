#pragma once
// The file system of one volume of the simulated host: the FAT driver over
// the sectors of a logical unit, mounted on first use and again after the
// unit reports a change of medium. Paths here are the elements below the
// drive's root.
//
// A unit without a medium fails with kErrorNotReady, one without a FAT
// volume with kErrorUnrecognizedVolume, a CD-ROM unit refuses every change
// with kErrorAccessDenied and a write-protected one with kErrorWriteProtect.
// Files opened before a change of medium fail with kErrorMediaChanged; after
// the disk is pulled everything fails with kErrorDeviceNotConnected.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host_files.h"
#include "platform/host_path.h"
#include "platform/sim/host/unit_io.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

class VolumeFileSystem {
 public:
  VolumeFileSystem(std::shared_ptr<UnitIo> io, const SimUnitInfo& unit, std::shared_ptr<const IClock> clock);
  ~VolumeFileSystem();
  VolumeFileSystem(const VolumeFileSystem&) = delete;
  VolumeFileSystem& operator=(const VolumeFileSystem&) = delete;

  HostError OpenFile(const HostPath& path, const FileOpenOptions& options, std::unique_ptr<IHostFile>& file);
  HostError MakeDirectory(const HostPath& path);
  HostError RemoveEmptyDirectory(const HostPath& path);
  HostError RemoveFile(const HostPath& path);
  HostError RenamePath(const HostPath& from, const HostPath& to);
  HostError QueryAttributes(const HostPath& path, std::uint32_t& attributes);
  HostError FindFiles(const HostPath& pattern, std::vector<FindData>& entries);
  HostError QueryDiskSpace(DiskSpace& space);

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
};

}  // namespace viduza::platform::sim
