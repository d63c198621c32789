#pragma once
// Results of the FAT driver's operations. Every failure is one of these
// numbers; nothing throws.

#include <cstdint>

namespace viduza::platform::sim::fatfs {

enum class FatError : std::uint8_t {
  Ok = 0,
  NotFormatted,       // the unit holds no FAT volume
  FileNotFound,       // the last part of the path does not exist
  PathNotFound,       // a folder on the way does not exist (or is a file)
  FileExists,         // create-new of a name that exists
  AlreadyExists,      // a folder or file of that name exists (making a folder)
  AccessDenied,       // read-only entry, a folder opened as a file, a file removed as a folder, no access right on the handle
  SharingViolation,   // another open handle's share mode forbids it
  DiskFull,
  DirectoryFull,      // the fixed root directory, or a folder at its size limit
  DirectoryNotEmpty,
  NotADirectory,      // a folder operation on a file
  InvalidName,
  InvalidHandle,
  InvalidParameter,
  FileTooLarge,       // beyond 4 GiB - 1 bytes
  WriteProtected,     // the unit refuses writes
  DeviceGone,         // the disk was pulled
  NotReady,           // no medium in the unit
  IoError,            // the unit failed a read or write
  Corrupt,            // the volume's structures contradict themselves (a broken cluster chain)
  Dismounted,         // the volume was dismounted (media change); mount it again
};

// A short English name of the error, for logs and test messages.
const char* FatErrorName(FatError error);

// The system error code (Windows numbering) that the file API gives for the
// error, e.g. 2 for FileNotFound, 32 for SharingViolation, 112 for DiskFull.
std::uint32_t WindowsErrorCode(FatError error);

}  // namespace viduza::platform::sim::fatfs
