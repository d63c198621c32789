#pragma once
// A mounted FAT12/16/32 volume on a block device, used by path as a drive
// letter is: files opened with create dispositions, access rights and share
// modes, read, written, sized and closed; folders made, listed and removed;
// free and total space; the label.
//
// Paths are UTF-8, separated by '\' or '/', relative to the root of the
// volume (a leading separator is allowed; "." and ".." parts are resolved).
// Names compare without regard to case and match long and short names alike.
//
// Every call that changes the volume has written all it changed (data,
// both FATs, the directory entry, the FAT32 FSInfo sector) before it
// returns, so the volume on the unit is consistent between calls whatever
// the handle's write-through flag says.
//
// Thread-safe: one lock guards the volume's state, taken by every call.
// After a media change the owner calls Dismount (every later call fails
// with Dismounted) and mounts the unit again; mounting reads only the boot
// sector, the rest on demand.
//
// When the device fails in the middle of a change, the volume drops what it
// has cached and reads the unit afresh on the next call, so its view never
// runs ahead of what the unit holds.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/fatfs/block_device.h"
#include "platform/sim/fatfs/fat_dir_entries.h"
#include "platform/sim/fatfs/fat_error.h"
#include "platform/sim/fatfs/fat_geometry.h"

namespace viduza::platform::sim::fatfs {

// An open file of one volume; 0 is never a handle.
using FileHandle = std::uint32_t;

enum class CreateDisposition : std::uint8_t {
  CreateNew,         // fails with FileExists when the file exists
  CreateAlways,      // creates, or truncates an existing file
  OpenExisting,      // fails with FileNotFound when it does not exist
  OpenAlways,        // opens, or creates when it does not exist
  TruncateExisting,  // opens and truncates; needs write access
};

struct OpenOptions {
  CreateDisposition disposition = CreateDisposition::OpenExisting;
  bool read = true;           // read access
  bool write = false;         // write access
  bool shareRead = true;      // others may open it for reading meanwhile
  bool shareWrite = false;    // others may open it for writing meanwhile
  bool writeThrough = false;  // accepted; every write goes through anyway
  // Read-only, hidden and system bits (0x07) for a file that is created or
  // truncated by CreateAlways; the archive bit is always added.
  std::uint8_t attributes = 0;
};

struct DirEntryInfo {
  std::string name;       // the long name, or the short name when it has none
  std::string shortName;  // the 8.3 name as stored, e.g. "LONGFI~1.TXT"
  std::uint8_t attributes = 0;  // 0x10 for a plain folder
  std::uint32_t size = 0;
  FatStamp created;
  FatStamp written;
};

struct SpaceInfo {
  std::uint32_t bytesPerSector = static_cast<std::uint32_t>(kSectorBytes);
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t totalClusters = 0;
  std::uint32_t freeClusters = 0;

  std::uint64_t BytesPerCluster() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
  std::uint64_t TotalBytes() const { return BytesPerCluster() * totalClusters; }
  std::uint64_t FreeBytes() const { return BytesPerCluster() * freeClusters; }
};

struct VolumeInfo {
  FatType type = FatType::Fat12;
  std::uint64_t startSector = 0;  // LBA of the boot sector on the unit
  std::uint32_t totalSectors = 0;
  std::uint32_t bytesPerCluster = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t serialNumber = 0;
};

struct MountOptions {
  // Time stamps of new and written entries; none = 1 January 2000, 00:00:00.
  std::shared_ptr<const IClock> clock;
};

class FatVolume {
 public:
  // Finds and mounts the volume on `device`. NotFormatted when the unit holds
  // no FAT volume, a device error when the boot sector cannot be read.
  static FatError Mount(std::shared_ptr<IBlockDevice> device, std::unique_ptr<FatVolume>& volume,
                        MountOptions options = {});
  ~FatVolume();
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  VolumeInfo Info() const;
  // The label of the root directory's label entry, else of the boot sector
  // ("NO NAME" counts as none); empty when there is none.
  FatError Label(std::string& label);
  // Counted from the FAT (the first call reads all of it).
  FatError Space(SpaceInfo& space);

  // `existed` (optional) tells whether the file was there before.
  FatError Open(std::string_view path, const OpenOptions& options, FileHandle& handle, bool* existed = nullptr);
  FatError Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& bytesRead);
  // Writes at the handle's position, extending the file (a gap after the end
  // reads as zeros). When the volume fills up, writes what fits, reports it
  // in `bytesWritten` and returns DiskFull.
  FatError Write(FileHandle handle, std::span<const std::uint8_t> data, std::size_t& bytesWritten);
  // Any position is allowed, also past the end.
  FatError Seek(FileHandle handle, std::uint64_t position);
  FatError Position(FileHandle handle, std::uint64_t& position);
  FatError Size(FileHandle handle, std::uint64_t& size);
  // Cuts or extends (with zeros) the file at the handle's position.
  FatError SetEndOfFile(FileHandle handle);
  FatError Flush(FileHandle handle);
  FatError Close(FileHandle handle);

  // Deletes a file; a folder or a read-only file gives AccessDenied, an open
  // file SharingViolation.
  FatError Remove(std::string_view path);
  // Makes a folder (attributes exactly 0x10) with its "." and ".." entries.
  FatError MakeDir(std::string_view path);
  // Removes an empty folder.
  FatError RemoveDir(std::string_view path);
  // Every entry of a folder, "." and ".." included, in directory order; the
  // volume label entry is left out. "" is the root.
  FatError List(std::string_view path, std::vector<DirEntryInfo>& entries);
  // One entry; the root gives an entry with attributes 0x10 and an empty name.
  FatError Stat(std::string_view path, DirEntryInfo& info);
  // Sets the read-only, hidden, system and archive bits (0x27); a folder
  // stays a folder.
  FatError SetAttributes(std::string_view path, std::uint8_t attributes);

  // Closes every handle; every later call fails with Dismounted.
  void Dismount();
  std::size_t OpenHandleCount() const;

  struct Impl;

 private:
  explicit FatVolume(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace viduza::platform::sim::fatfs
