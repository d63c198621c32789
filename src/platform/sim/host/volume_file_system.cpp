/*
 * Presents one unit of a simulated disk as a host file system by mounting a FAT driver volume on
 * it. UnitBlockDevice carries the driver's sector reads and writes to UnitIo and refuses them once
 * the unit's medium generation moves past the one it was mounted at. State, shared by the file
 * system and each file it opens, keeps the mounted volume with that generation and mounts afresh
 * when the generation changes. Every operation first acquires the volume, turns the HostPath into
 * a backslash-joined driver path, calls the driver and maps its FatError to a host error.
 */
#include "platform/sim/host/volume_file_system.h"

#include <algorithm>
#include <atomic>

#include "platform/sim/fatfs/block_device.h"
#include "platform/sim/fatfs/fat_volume.h"
#include "platform/sim/host/device_presence.h"

namespace viduza::platform::sim {
namespace {

using fatfs::BlockStatus;
using fatfs::FatError;
using fatfs::FatVolume;

// Units of this peripheral type are never mounted: Acquire refuses them with AccessDenied for
// changes and UnrecognizedVolume otherwise.
constexpr std::uint8_t kPeripheralCdRom = 5;

// The unit's sectors as the FAT driver reads and writes them, for as long
// as the unit holds the medium it was mounted on: once the unit reports a
// change of medium, the system takes nothing more from the old volume to it
// (as it does after the device's "medium changed" attention).
class UnitBlockDevice final : public fatfs::IBlockDevice {
 public:
  // Size, write protection and generation are all fixed at mount; a later change of medium is seen
  // only through the generation.
  UnitBlockDevice(std::shared_ptr<UnitIo> io, std::uint64_t sectors, bool writeProtected, std::uint32_t generation)
      : io_(std::move(io)), sectors_(sectors), writeProtected_(writeProtected), generation_(generation) {}

  std::uint64_t SectorCount() const override { return sectors_; }
  bool IsWriteProtected() const override { return writeProtected_; }
  BlockStatus ReadSectors(std::uint64_t lba, std::span<std::uint8_t> buffer) override {
    // Once the medium changed, the old volume neither reads nor writes the new one; the driver
    // sees the unit as not ready.
    if (MediumChanged()) return BlockStatus::NotReady;
    return Status(io_->Read(lba, buffer), true);
  }
  BlockStatus WriteSectors(std::uint64_t lba, std::span<const std::uint8_t> data) override {
    if (MediumChanged()) return BlockStatus::NotReady;
    return Status(io_->Write(lba, data), false);
  }

 private:
  // Write protection on a read shows as ReadProtected; errors not listed, such as timeouts or a
  // bad parameter, become MediumError.
  static BlockStatus Status(HostError error, bool reading) {
    switch (error) {
      case kErrorSuccess: return BlockStatus::Ok;
      case kErrorDeviceNotConnected: return BlockStatus::DeviceGone;
      case kErrorNotReady: return BlockStatus::NotReady;
      case kErrorWriteProtect: return reading ? BlockStatus::ReadProtected : BlockStatus::WriteProtected;
      case kErrorSectorNotFound: return BlockStatus::OutOfRange;
      default: return BlockStatus::MediumError;
    }
  }

  // Compares the unit's current generation from the shared presence with the one taken at mount.
  bool MediumChanged() const { return io_->Presence()->Generation(io_->Lun()) != generation_; }

  std::shared_ptr<UnitIo> io_;
  std::uint64_t sectors_;
  bool writeProtected_;
  std::uint32_t generation_;
};

// Joins the first `count` elements with backslashes: {"DOCS","A","*.TXT"} with count 2 gives
// "DOCS\A", and count 0 gives the empty string.
std::string DriverPath(const HostPath& path, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '\\';
    out += path.elements[i];
  }
  return out;
}

std::string DriverPath(const HostPath& path) { return DriverPath(path, path.elements.size()); }

}  // namespace

// Held by shared_ptr so each open VolumeFile keeps it alive.
struct VolumeFileSystem::State {
  std::shared_ptr<UnitIo> io;
  SimUnitInfo unit;
  std::shared_ptr<const IClock> clock;

  std::mutex mutex;  // guards the two below
  std::shared_ptr<FatVolume> volume;
  std::uint32_t generation = 0;

  std::uint32_t CurrentGeneration() const { return io->Presence()->Generation(io->Lun()); }

  // The system error of a driver result: a volume dismounted by a change of
  // medium shows as the medium having changed, a pulled disk as gone.
  HostError ErrorOf(FatError error) const {
    // Presence is tested before Dismounted, so a pulled disk reports not connected even when its
    // volume was dismounted.
    if (error == FatError::Ok) return kErrorSuccess;
    if (!io->Presence()->present.load()) return kErrorDeviceNotConnected;
    if (error == FatError::Dismounted) return kErrorMediaChanged;
    return fatfs::WindowsErrorCode(error);
  }

  // The volume as the unit holds it now: mounted afresh after a change of
  // medium. `change` tells whether the caller means to change it.
  HostError Acquire(bool change, std::shared_ptr<FatVolume>& out) {
    // Cleared first so a failing call never hands back a stale volume.
    out.reset();
    // These refusals need no lock and come before any command is sent to the unit.
    if (!io->Presence()->present.load()) return kErrorDeviceNotConnected;
    if (unit.peripheralType == kPeripheralCdRom) return change ? kErrorAccessDenied : kErrorUnrecognizedVolume;
    std::lock_guard lock(mutex);
    const std::uint32_t now = CurrentGeneration();
    // Same generation as at mount: the cached volume is reused without touching the unit.
    if (volume && generation == now) {
      out = volume;
      return kErrorSuccess;
    }
    // The old volume is dismounted before it is dropped; files still holding it fail their own
    // generation check.
    if (volume) volume->Dismount();
    volume.reset();
    std::uint64_t sectors = 0;
    // The unit's listed size is the fallback for a unit that does not answer READ CAPACITY.
    if (const HostError error = io->ReadCapacity(sectors, unit.sectors); error != kErrorSuccess) return error;
    // A unit reporting zero sectors has no medium to mount.
    if (sectors == 0) return kErrorNotReady;
    // The device takes the generation read before mounting, so a change during the mount makes the
    // next Acquire mount again.
    auto device = std::make_shared<UnitBlockDevice>(io, sectors, io->WriteProtected(), now);
    std::unique_ptr<FatVolume> mounted;
    fatfs::MountOptions options;
    options.clock = clock;
    // On failure `volume` stays empty and `generation` unchanged, so the next call tries to mount
    // again.
    if (const FatError error = FatVolume::Mount(device, mounted, options); error != FatError::Ok) {
      return ErrorOf(error);
    }
    volume = std::move(mounted);
    generation = now;
    out = volume;
    return kErrorSuccess;
  }
};

namespace {

// An open file of a volume. It counts as an open handle of its disk.
class VolumeFile final : public IHostFile {
 public:
  // `generation` is the unit's generation when the file was opened; `count_` is built from the
  // shared presence.
  VolumeFile(std::shared_ptr<VolumeFileSystem::State> state, std::shared_ptr<FatVolume> volume,
             fatfs::FileHandle handle, std::uint32_t generation, std::string path, bool deleteOnClose)
      : state_(std::move(state)),
        volume_(std::move(volume)),
        handle_(handle),
        generation_(generation),
        path_(std::move(path)),
        deleteOnClose_(deleteOnClose),
        count_(*state_->io->Presence()) {}

  ~VolumeFile() override {
    // Nothing is written to a medium that is no longer the one the file was
    // opened on.
    if (Check() != kErrorSuccess) return;
    // The file is removed only when its handle closed without error.
    if (volume_->Close(handle_) == FatError::Ok && deleteOnClose_) volume_->Remove(path_);
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;

  HostError Read(std::span<std::uint8_t> data, std::uint32_t& bytesRead) override {
    // Zeroed first so every failure reports no bytes read.
    bytesRead = 0;
    if (const HostError error = Check(); error != kErrorSuccess) return error;
    std::size_t got = 0;
    const FatError error = volume_->Read(handle_, data, got);
    // The driver's count is narrowed to the 32 bits the host interface reports.
    bytesRead = static_cast<std::uint32_t>(got);
    return state_->ErrorOf(error);
  }

  // A write that does not fit leaves the file as it was.
  HostError Write(std::span<const std::uint8_t> data, std::uint32_t& bytesWritten) override {
    bytesWritten = 0;
    if (const HostError error = Check(); error != kErrorSuccess) return error;
    std::uint64_t position = 0, size = 0;
    if (const FatError e = volume_->Position(handle_, position); e != FatError::Ok) return state_->ErrorOf(e);
    if (const FatError e = volume_->Size(handle_, size); e != FatError::Ok) return state_->ErrorOf(e);
    // The bytes a growing write overwrites, to put back if it fails.
    std::vector<std::uint8_t> overwritten;
    // Only a write that starts inside the file and runs past its end saves anything: with size
    // 100, position 80 and 50 bytes, bytes 80 to 99 are saved.
    if (position < size && position + data.size() > size) {
      overwritten.resize(static_cast<std::size_t>(size - position));
      std::size_t got = 0;
      if (const FatError e = volume_->Read(handle_, overwritten, got); e != FatError::Ok) return state_->ErrorOf(e);
      // The read moved the position past the saved bytes, so it is set back before writing.
      if (const FatError e = volume_->Seek(handle_, position); e != FatError::Ok) return state_->ErrorOf(e);
    }
    std::size_t written = 0;
    const FatError error = volume_->Write(handle_, data, written);
    // All bytes were sent but the driver failed after them, and the generation moved: the write
    // counts as done.
    if (error != FatError::Ok && written == data.size() && state_->CurrentGeneration() != generation_) {
      // The data reached the unit, and the unit's medium changed with it (a
      // disk whose firmware switches zones on a command it is written):
      // what the file system had still to note about the file is moot.
      bytesWritten = static_cast<std::uint32_t>(written);
      return kErrorSuccess;
    }
    // On a full disk the saved bytes go back at the old position, the file is cut back to its old
    // size and the position restored; with 100, 80 and 50 the file is again 100 bytes at position
    // 80, and 0 bytes are reported written.
    if (error == FatError::DiskFull) {
      std::size_t restored = 0;
      if (!overwritten.empty() && volume_->Seek(handle_, position) == FatError::Ok) {
        volume_->Write(handle_, overwritten, restored);
      }
      if (volume_->Seek(handle_, size) == FatError::Ok) volume_->SetEndOfFile(handle_);
      volume_->Seek(handle_, position);
      written = 0;
    }
    // Any other error reports the driver's count of bytes written along with the mapped error.
    bytesWritten = static_cast<std::uint32_t>(written);
    return state_->ErrorOf(error);
  }

  HostError Seek(std::uint64_t position) override {
    if (const HostError error = Check(); error != kErrorSuccess) return error;
    return state_->ErrorOf(volume_->Seek(handle_, position));
  }

  HostError GetSize(std::uint64_t& size) override {
    if (const HostError error = Check(); error != kErrorSuccess) return error;
    return state_->ErrorOf(volume_->Size(handle_, size));
  }

  HostError Flush() override {
    if (const HostError error = Check(); error != kErrorSuccess) return error;
    return state_->ErrorOf(volume_->Flush(handle_));
  }

 private:
  // Every file operation starts here; presence comes first, so a pulled disk reports not connected
  // rather than medium changed.
  HostError Check() const {
    if (!state_->io->Presence()->present.load()) return kErrorDeviceNotConnected;
    if (state_->CurrentGeneration() != generation_) return kErrorMediaChanged;
    return kErrorSuccess;
  }

  std::shared_ptr<VolumeFileSystem::State> state_;
  std::shared_ptr<FatVolume> volume_;
  fatfs::FileHandle handle_;
  std::uint32_t generation_;
  std::string path_;
  bool deleteOnClose_;
  OpenHandleCount count_;
};

}  // namespace

// Nothing is sent to the unit here; the volume is first mounted by the first operation that calls
// Acquire.
VolumeFileSystem::VolumeFileSystem(std::shared_ptr<UnitIo> io, const SimUnitInfo& unit,
                                   std::shared_ptr<const IClock> clock)
    : state_(std::make_shared<State>()) {
  state_->io = std::move(io);
  state_->unit = unit;
  state_->clock = std::move(clock);
}

VolumeFileSystem::~VolumeFileSystem() = default;

HostError VolumeFileSystem::OpenFile(const HostPath& path, const FileOpenOptions& options,
                                     std::unique_ptr<IHostFile>& file) {
  file.reset();
  const bool write = (options.access & kGenericWrite) != 0;
  const bool creates = options.disposition != CreationDisposition::OpenExisting;
  std::shared_ptr<FatVolume> volume;
  // Write access or any disposition other than OpenExisting counts as a change, which is what
  // turns a CD-ROM refusal into AccessDenied.
  if (const HostError error = state_->Acquire(write || creates, volume); error != kErrorSuccess) return error;
  // Tested after Acquire, so an absent or unmountable unit reports that error first.
  if (path.elements.empty()) return kErrorAccessDenied;  // the root is no file
  fatfs::OpenOptions fat;
  switch (options.disposition) {
    case CreationDisposition::CreateNew: fat.disposition = fatfs::CreateDisposition::CreateNew; break;
    case CreationDisposition::CreateAlways: fat.disposition = fatfs::CreateDisposition::CreateAlways; break;
    case CreationDisposition::OpenExisting: fat.disposition = fatfs::CreateDisposition::OpenExisting; break;
    case CreationDisposition::OpenAlways: fat.disposition = fatfs::CreateDisposition::OpenAlways; break;
    case CreationDisposition::TruncateExisting: fat.disposition = fatfs::CreateDisposition::TruncateExisting; break;
    // An unknown disposition is refused only after the volume was acquired.
    default: return kErrorInvalidParameter;
  }
  fat.read = (options.access & kGenericRead) != 0;
  fat.write = write;
  fat.shareRead = (options.share & kShareRead) != 0;
  fat.shareWrite = (options.share & kShareWrite) != 0;
  fat.writeThrough = (options.flags & kFlagWriteThrough) != 0;
  // Only the low three attribute bits are passed to the driver.
  fat.attributes = static_cast<std::uint8_t>(options.attributes & 0x07);
  // Taken after Acquire, so it matches the volume the file is opened on.
  const std::uint32_t generation = state_->CurrentGeneration();
  const std::string driverPath = DriverPath(path);
  fatfs::FileHandle handle = 0;
  if (const FatError error = volume->Open(driverPath, fat, handle); error != FatError::Ok) {
    return state_->ErrorOf(error);
  }
  file = std::make_unique<VolumeFile>(state_, std::move(volume), handle, generation, driverPath,
                                      (options.flags & kFlagDeleteOnClose) != 0);
  return kErrorSuccess;
}

HostError VolumeFileSystem::MakeDirectory(const HostPath& path) {
  std::shared_ptr<FatVolume> volume;
  if (const HostError error = state_->Acquire(true, volume); error != kErrorSuccess) return error;
  // The root always exists, so making it reports AlreadyExists.
  if (path.elements.empty()) return kErrorAlreadyExists;
  return state_->ErrorOf(volume->MakeDir(DriverPath(path)));
}

HostError VolumeFileSystem::RemoveEmptyDirectory(const HostPath& path) {
  std::shared_ptr<FatVolume> volume;
  if (const HostError error = state_->Acquire(true, volume); error != kErrorSuccess) return error;
  if (path.elements.empty()) return kErrorAccessDenied;
  return state_->ErrorOf(volume->RemoveDir(DriverPath(path)));
}

HostError VolumeFileSystem::RemoveFile(const HostPath& path) {
  std::shared_ptr<FatVolume> volume;
  if (const HostError error = state_->Acquire(true, volume); error != kErrorSuccess) return error;
  if (path.elements.empty()) return kErrorAccessDenied;
  return state_->ErrorOf(volume->Remove(DriverPath(path)));
}

// The driver has no rename of its own: a file is renamed by copying it to the
// new name and removing the old one. Folders are not renamed.
HostError VolumeFileSystem::RenamePath(const HostPath& from, const HostPath& to) {
  std::shared_ptr<FatVolume> volume;
  if (const HostError error = state_->Acquire(true, volume); error != kErrorSuccess) return error;
  // The root can be neither source nor destination.
  if (from.elements.empty() || to.elements.empty()) return kErrorAccessDenied;
  const std::string source = DriverPath(from), destination = DriverPath(to);
  fatfs::DirEntryInfo info;
  if (const FatError e = volume->Stat(source, info); e != FatError::Ok) return state_->ErrorOf(e);
  // Directories are refused with AccessDenied before anything is opened.
  if ((info.attributes & kAttributeDirectory) != 0) return kErrorAccessDenied;
  fatfs::DirEntryInfo existing;
  // Any existing destination, file or directory, stops the rename.
  if (volume->Stat(destination, existing) == FatError::Ok) return kErrorAlreadyExists;

  // Both handles refuse read sharing while the copy runs.
  fatfs::OpenOptions readOptions;
  readOptions.shareRead = false;
  fatfs::FileHandle in = 0;
  if (const FatError e = volume->Open(source, readOptions, in); e != FatError::Ok) return state_->ErrorOf(e);
  fatfs::OpenOptions writeOptions;
  writeOptions.disposition = fatfs::CreateDisposition::CreateNew;
  writeOptions.write = true;
  writeOptions.shareRead = false;
  // The copy keeps the source's low three attribute bits.
  writeOptions.attributes = static_cast<std::uint8_t>(info.attributes & 0x07);
  fatfs::FileHandle out = 0;
  // When this open fails the loop is skipped, and with `out` still 0 nothing is closed or removed
  // for the destination.
  FatError error = volume->Open(destination, writeOptions, out);
  std::vector<std::uint8_t> buffer(64 * 1024);
  // Copies through a 64 KiB buffer until a read returns 0 bytes or any step fails.
  while (error == FatError::Ok) {
    std::size_t got = 0, put = 0;
    if ((error = volume->Read(in, buffer, got)) != FatError::Ok || got == 0) break;
    error = volume->Write(out, std::span(buffer).first(got), put);
  }
  volume->Close(in);
  if (out != 0) volume->Close(out);
  // A failed copy removes the partial destination and keeps the source.
  if (error != FatError::Ok) {
    if (out != 0) volume->Remove(destination);
    return state_->ErrorOf(error);
  }
  // The source is removed only after the whole copy succeeded.
  return state_->ErrorOf(volume->Remove(source));
}

HostError VolumeFileSystem::QueryAttributes(const HostPath& path, std::uint32_t& attributes) {
  std::shared_ptr<FatVolume> volume;
  // A query needs no write, so a CD-ROM unit reports UnrecognizedVolume here.
  if (const HostError error = state_->Acquire(false, volume); error != kErrorSuccess) return error;
  fatfs::DirEntryInfo info;
  if (const FatError e = volume->Stat(DriverPath(path), info); e != FatError::Ok) return state_->ErrorOf(e);
  attributes = info.attributes;
  return kErrorSuccess;
}

HostError VolumeFileSystem::FindFiles(const HostPath& pattern, std::vector<FindData>& entries) {
  entries.clear();
  std::shared_ptr<FatVolume> volume;
  if (const HostError error = state_->Acquire(false, volume); error != kErrorSuccess) return error;
  if (pattern.elements.empty()) return kErrorFileNotFound;
  // The last element is the mask; the ones before it name the directory listed, so
  // {"DOCS","*.TXT"} lists "DOCS".
  const std::string& mask = pattern.elements.back();
  std::vector<fatfs::DirEntryInfo> listing;
  const FatError error = volume->List(DriverPath(pattern, pattern.elements.size() - 1), listing);
  // A missing parent or a parent that is a file reports PathNotFound, not FileNotFound.
  if (error == FatError::FileNotFound || error == FatError::NotADirectory) return kErrorPathNotFound;
  if (error != FatError::Ok) return state_->ErrorOf(error);
  for (const fatfs::DirEntryInfo& info : listing) {
    // An entry matches when either its long or its short name fits the mask.
    if (!MatchWildcard(mask, info.name) && !MatchWildcard(mask, info.shortName)) continue;
    FindData data;
    data.name = info.name;
    // The short name is returned only when it differs from the long name other than in case.
    if (!EqualsNoCase(info.shortName, info.name)) data.shortName = info.shortName;
    data.attributes = info.attributes;
    data.size = info.size;
    entries.push_back(std::move(data));
  }
  // No matching entry counts as FileNotFound, also for an empty directory.
  return entries.empty() ? kErrorFileNotFound : kErrorSuccess;
}

HostError VolumeFileSystem::QueryDiskSpace(DiskSpace& space) {
  std::shared_ptr<FatVolume> volume;
  if (const HostError error = state_->Acquire(false, volume); error != kErrorSuccess) return error;
  fatfs::SpaceInfo info;
  if (const FatError e = volume->Space(info); e != FatError::Ok) return state_->ErrorOf(e);
  space.bytesPerSector = info.bytesPerSector;
  space.sectorsPerCluster = info.sectorsPerCluster;
  space.totalClusters = info.totalClusters;
  space.freeClusters = info.freeClusters;
  space.totalBytes = info.TotalBytes();
  space.totalFreeBytes = info.FreeBytes();
  // Every free byte counts as available to the caller, so both free figures are equal.
  space.freeBytesAvailable = info.FreeBytes();
  return kErrorSuccess;
}

}  // namespace viduza::platform::sim
