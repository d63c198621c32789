// The file API of the simulated host: drive letters of plugged disks go to
// their volumes, paths without a letter to the local file system.
#include "platform/host_path.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/volume_file_system.h"

namespace viduza::platform::sim {

// Resets the volume first so that any failure leaves it null. A path the parser rejects becomes
// kErrorPathNotFound, and a drive of 0 means no letter, so the path stays local. For example,
// "Q:\a.txt" with no volume on Q gives kErrorPathNotFound, while "a.txt" succeeds with a null
// volume.
HostError SimHost::Route(std::string_view path, HostPath& parsed, std::shared_ptr<VolumeFileSystem>& volume) const {
  volume.reset();
  const auto result = ParseHostPath(path);
  if (!result) return kErrorPathNotFound;
  parsed = *result;
  if (parsed.drive == 0) return kErrorSuccess;
  volume = VolumeOf(parsed.drive);
  return volume ? kErrorSuccess : kErrorPathNotFound;
}

HostError SimHost::OpenFile(std::string_view path, const FileOpenOptions& options, std::unique_ptr<IHostFile>& file) {
  // Cleared first so that a path that fails to route leaves the caller with no file.
  file.reset();
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(path, parsed, volume); error != kErrorSuccess) return error;
  // A volume gets the parsed path, while the local file system gets the string exactly as the
  // caller passed it.
  return volume ? volume->OpenFile(parsed, options, file) : localFiles_.OpenFile(path, options, file);
}

HostError SimHost::MakeDirectory(std::string_view path) {
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(path, parsed, volume); error != kErrorSuccess) return error;
  return volume ? volume->MakeDirectory(parsed) : localFiles_.MakeDirectory(path);
}

HostError SimHost::RemoveEmptyDirectory(std::string_view path) {
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(path, parsed, volume); error != kErrorSuccess) return error;
  return volume ? volume->RemoveEmptyDirectory(parsed) : localFiles_.RemoveEmptyDirectory(path);
}

HostError SimHost::RemoveFile(std::string_view path) {
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(path, parsed, volume); error != kErrorSuccess) return error;
  return volume ? volume->RemoveFile(parsed) : localFiles_.RemoveFile(path);
}

HostError SimHost::RenamePath(std::string_view from, std::string_view to) {
  HostPath source, destination;
  std::shared_ptr<VolumeFileSystem> sourceVolume, destinationVolume;
  if (const HostError error = Route(from, source, sourceVolume); error != kErrorSuccess) return error;
  if (const HostError error = Route(to, destination, destinationVolume); error != kErrorSuccess) return error;
  // Volumes are compared by pointer. Two local paths (both null) pass this check. A letter and a
  // local path, or letters of two different volumes, give kErrorNotSameDevice before anything is
  // touched.
  if (sourceVolume != destinationVolume) return kErrorNotSameDevice;
  return sourceVolume ? sourceVolume->RenamePath(source, destination) : localFiles_.RenamePath(from, to);
}

HostError SimHost::CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) {
  // Nothing is routed here. Both unparsed paths go to CopyThroughFiles with this host on both
  // sides, so unlike RenamePath there is no same-volume check.
  return CopyThroughFiles(*this, from, *this, to, failIfExists);
}

HostError SimHost::QueryAttributes(std::string_view path, std::uint32_t& attributes) {
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(path, parsed, volume); error != kErrorSuccess) return error;
  return volume ? volume->QueryAttributes(parsed, attributes) : localFiles_.QueryAttributes(path, attributes);
}

HostError SimHost::FindFiles(std::string_view pattern, std::vector<FindData>& entries) {
  // Cleared before routing, so a pattern whose letter has no volume returns an empty list as well
  // as the error.
  entries.clear();
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(pattern, parsed, volume); error != kErrorSuccess) return error;
  return volume ? volume->FindFiles(parsed, entries) : localFiles_.FindFiles(pattern, entries);
}

HostError SimHost::QueryDiskSpace(std::string_view path, DiskSpace& space) {
  HostPath parsed;
  std::shared_ptr<VolumeFileSystem> volume;
  if (const HostError error = Route(path, parsed, volume); error != kErrorSuccess) return error;
  // The volume answers for itself as a whole and gets no path, while the local file system is
  // asked about the path it was given.
  return volume ? volume->QueryDiskSpace(space) : localFiles_.QueryDiskSpace(path, space);
}

}  // namespace viduza::platform::sim
