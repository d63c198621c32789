#include "platform/sim/host/volume_file_system.h"

namespace viduza::platform::sim {

struct VolumeFileSystem::State {
  std::shared_ptr<UnitIo> io;
  SimUnitInfo unit;
  std::shared_ptr<const IClock> clock;

  // Why no file operation can be done now, or 0.
  HostError Unusable(bool change) const {
    if (!io->Presence()->present.load()) return kErrorDeviceNotConnected;
    if (unit.sectors == 0) return kErrorNotReady;
    if (change && unit.peripheralType == 5) return kErrorAccessDenied;
    // The file system driver is not wired in yet.
    return kErrorUnrecognizedVolume;
  }
};

VolumeFileSystem::VolumeFileSystem(std::shared_ptr<UnitIo> io, const SimUnitInfo& unit,
                                   std::shared_ptr<const IClock> clock)
    : state_(std::make_shared<State>(State{std::move(io), unit, std::move(clock)})) {}

VolumeFileSystem::~VolumeFileSystem() = default;

HostError VolumeFileSystem::OpenFile(const HostPath&, const FileOpenOptions& options, std::unique_ptr<IHostFile>&) {
  const bool change = (options.access & kGenericWrite) != 0 || options.disposition != CreationDisposition::OpenExisting;
  return state_->Unusable(change);
}
HostError VolumeFileSystem::MakeDirectory(const HostPath&) { return state_->Unusable(true); }
HostError VolumeFileSystem::RemoveEmptyDirectory(const HostPath&) { return state_->Unusable(true); }
HostError VolumeFileSystem::RemoveFile(const HostPath&) { return state_->Unusable(true); }
HostError VolumeFileSystem::RenamePath(const HostPath&, const HostPath&) { return state_->Unusable(true); }
HostError VolumeFileSystem::QueryAttributes(const HostPath&, std::uint32_t&) { return state_->Unusable(false); }
HostError VolumeFileSystem::FindFiles(const HostPath&, std::vector<FindData>&) { return state_->Unusable(false); }
HostError VolumeFileSystem::QueryDiskSpace(DiskSpace&) { return state_->Unusable(false); }

}  // namespace viduza::platform::sim
