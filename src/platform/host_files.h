#pragma once
// The file API of the host on paths in the system's form: a drive letter
// ("E:\folder\name"), or a path relative to the current folder
// (".\LoginFiles\a.txt"), with "\" as the separator ("/" is taken as well).
// Names are matched without regard to case. Every call returns a system
// error code, 0 for success.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_errors.h"

namespace viduza::platform {

// File attributes.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
// Neither a file nor a folder (a pipe, a socket, a device): it cannot be
// opened as a file.
inline constexpr std::uint32_t kAttributeDevice = 0x40;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
// A symbolic link. A link to a file lists with the file's attributes; one to
// a folder with kAttributeDirectory as well; one that leads nowhere (its
// target missing, or a loop of links) with this attribute alone.
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// Access rights of an open file.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;

// Sharing allowed to later opens of the same file.
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;

enum class CreationDisposition : std::uint32_t {
  CreateNew = 1,     // fails with kErrorFileExists when the file exists
  CreateAlways = 2,  // creates or truncates
  OpenExisting = 3,
  OpenAlways = 4,
  TruncateExisting = 5,
};

// Flags of an open file.
inline constexpr std::uint32_t kFlagWriteThrough = 0x80000000u;  // each write reaches the disk before it returns
inline constexpr std::uint32_t kFlagNoBuffering = 0x20000000u;   // reads and writes go to the disk, never a cache
inline constexpr std::uint32_t kFlagDeleteOnClose = 0x04000000u;

struct FileOpenOptions {
  std::uint32_t access = kGenericRead;
  std::uint32_t share = kShareRead;
  CreationDisposition disposition = CreationDisposition::OpenExisting;
  std::uint32_t attributes = kAttributeNormal;
  std::uint32_t flags = 0;
};

// An open file; closed when destroyed.
class IHostFile {
 public:
  virtual ~IHostFile() = default;
  // Reads up to data.size() bytes at the file position; fewer at the end.
  virtual HostError Read(std::span<std::uint8_t> data, std::uint32_t& bytesRead) = 0;
  // Writes at the file position, lengthening the file when needed. A write
  // that does not fit on the volume fails with kErrorDiskFull and writes
  // nothing.
  virtual HostError Write(std::span<const std::uint8_t> data, std::uint32_t& bytesWritten) = 0;
  // Moves the file position (from the start of the file).
  virtual HostError Seek(std::uint64_t position) = 0;
  virtual HostError GetSize(std::uint64_t& size) = 0;
  virtual HostError Flush() = 0;
};

// One entry of a folder listing.
struct FindData {
  std::string name;       // the long name
  std::string shortName;  // the 8.3 name, empty when it equals name
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
};

// The free-space query of a drive (both forms of it).
struct DiskSpace {
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t freeClusters = 0;
  std::uint32_t totalClusters = 0;
  std::uint64_t freeBytesAvailable = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t totalFreeBytes = 0;
};

class IHostFiles {
 public:
  virtual ~IHostFiles() = default;

  virtual HostError OpenFile(std::string_view path, const FileOpenOptions& options,
                               std::unique_ptr<IHostFile>& file) = 0;
  virtual HostError MakeDirectory(std::string_view path) = 0;
  // Fails with kErrorDirNotEmpty unless the folder is empty.
  virtual HostError RemoveEmptyDirectory(std::string_view path) = 0;
  virtual HostError RemoveFile(std::string_view path) = 0;
  // Renames a file or folder within one drive.
  virtual HostError RenamePath(std::string_view from, std::string_view to) = 0;
  // Copies a file's bytes (between any two drives); with failIfExists an
  // existing destination gives kErrorFileExists.
  virtual HostError CopyFileContents(std::string_view from, std::string_view to, bool failIfExists) = 0;
  virtual HostError QueryAttributes(std::string_view path, std::uint32_t& attributes) = 0;

  // The entries of a folder whose names match the pattern's last element
  // ("*.*" and "*" match all; "?" and "*" are wildcards), in the order the
  // file system keeps them; a folder other than a drive's root also lists
  // "." and "..". kErrorFileNotFound when nothing matches,
  // kErrorPathNotFound when the folder does not exist.
  virtual HostError FindFiles(std::string_view pattern, std::vector<FindData>& entries) = 0;

  // The space of the volume that holds the path ("E:", "E:\" or any path).
  virtual HostError QueryDiskSpace(std::string_view path, DiskSpace& space) = 0;
};

}  // namespace viduza::platform
