#include "platform/sim/fatfs/fat_error.h"

namespace viduza::platform::sim::fatfs {

const char* FatErrorName(FatError error) {
  switch (error) {
    case FatError::Ok: return "ok";
    case FatError::NotFormatted: return "not formatted";
    case FatError::FileNotFound: return "file not found";
    case FatError::PathNotFound: return "path not found";
    case FatError::FileExists: return "file exists";
    case FatError::AlreadyExists: return "already exists";
    case FatError::AccessDenied: return "access denied";
    case FatError::SharingViolation: return "sharing violation";
    case FatError::DiskFull: return "disk full";
    case FatError::DirectoryFull: return "directory full";
    case FatError::DirectoryNotEmpty: return "directory not empty";
    case FatError::NotADirectory: return "not a directory";
    case FatError::InvalidName: return "invalid name";
    case FatError::InvalidHandle: return "invalid handle";
    case FatError::InvalidParameter: return "invalid parameter";
    case FatError::FileTooLarge: return "file too large";
    case FatError::WriteProtected: return "write protected";
    case FatError::DeviceGone: return "device gone";
    case FatError::NotReady: return "not ready";
    case FatError::IoError: return "I/O error";
    case FatError::Corrupt: return "corrupt volume";
    case FatError::Dismounted: return "dismounted";
  }
  return "unknown";
}

std::uint32_t WindowsErrorCode(FatError error) {
  switch (error) {
    case FatError::Ok: return 0;
    case FatError::NotFormatted: return 1005;      // ERROR_UNRECOGNIZED_VOLUME
    case FatError::FileNotFound: return 2;
    case FatError::PathNotFound: return 3;
    case FatError::FileExists: return 80;
    case FatError::AlreadyExists: return 183;
    case FatError::AccessDenied: return 5;
    case FatError::SharingViolation: return 32;
    case FatError::DiskFull: return 112;
    case FatError::DirectoryFull: return 82;       // ERROR_CANNOT_MAKE
    case FatError::DirectoryNotEmpty: return 145;
    case FatError::NotADirectory: return 267;      // ERROR_DIRECTORY
    case FatError::InvalidName: return 123;
    case FatError::InvalidHandle: return 6;
    case FatError::InvalidParameter: return 87;
    case FatError::FileTooLarge: return 223;
    case FatError::WriteProtected: return 19;
    case FatError::DeviceGone: return 1167;        // ERROR_DEVICE_NOT_CONNECTED
    case FatError::NotReady: return 21;
    case FatError::IoError: return 1117;           // ERROR_IO_DEVICE
    case FatError::Corrupt: return 1392;           // ERROR_FILE_CORRUPT
    case FatError::Dismounted: return 1006;        // ERROR_FILE_INVALID
  }
  return 31;  // ERROR_GEN_FAILURE
}

}  // namespace viduza::platform::sim::fatfs
