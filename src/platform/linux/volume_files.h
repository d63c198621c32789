#pragma once
// The file API on a mounted volume: host paths of a drive ("E:\a\b.txt",
// already taken apart) under the folder where the volume is mounted.
//
// On a FAT volume (the kernel's vfat) the listing gives each entry's long
// and 8.3 names in the order the folder keeps them and the FAT attributes,
// as the system's own driver would; names are matched without regard to
// case by the file system itself. Other volumes (an ISO 9660 CD-ROM) list
// from the directory and show their files read-only.
//
// Files opened with write-through reach the disk, with their directory
// entries and allocation, before each write returns (O_SYNC on a volume
// mounted with synchronous directory updates). Opening a file to bypass the
// cache is refused (kErrorInvalidParameter). A file open across a change of
// medium fails every call with kErrorMediaChanged instead of touching the
// new medium.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/host_files.h"
#include "platform/host_path.h"
#include "platform/linux/unit_state.h"

namespace viduza::platform::linux_host {

struct MountedRoot {
  std::filesystem::path folder;          // where the volume is mounted
  std::shared_ptr<UnitState> unit;       // null: no medium checks (a test's folder)
  std::uint32_t generation = 0;          // the unit's media generation when mounted
};

HostError OpenVolumeFile(const MountedRoot& root, const HostPath& path, const FileOpenOptions& options,
                         std::unique_ptr<IHostFile>& file);
HostError MakeVolumeDirectory(const MountedRoot& root, const HostPath& path);
HostError RemoveVolumeDirectory(const MountedRoot& root, const HostPath& path);
HostError RemoveVolumeFile(const MountedRoot& root, const HostPath& path);
HostError RenameVolumePath(const MountedRoot& root, const HostPath& from, const HostPath& to);
HostError QueryVolumeAttributes(const MountedRoot& root, const HostPath& path, std::uint32_t& attributes);
// The pattern is the path's last element; the folder is the rest.
HostError FindVolumeFiles(const MountedRoot& root, const HostPath& pattern, std::vector<FindData>& entries);
HostError QueryVolumeSpace(const MountedRoot& root, DiskSpace& space);

}  // namespace viduza::platform::linux_host
