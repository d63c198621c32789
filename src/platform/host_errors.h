#pragma once
// The system error codes the host reports (Windows numbering). Every platform
// call of the core returns one of these numbers, 0 for success; the message
// catalogue turns them into the system's texts.

#include <cstdint>

namespace viduza::platform {

using HostError = std::uint32_t;

inline constexpr HostError kErrorSuccess = 0;
inline constexpr HostError kErrorInvalidFunction = 1;
inline constexpr HostError kErrorFileNotFound = 2;
inline constexpr HostError kErrorPathNotFound = 3;
inline constexpr HostError kErrorAccessDenied = 5;
inline constexpr HostError kErrorInvalidHandle = 6;
inline constexpr HostError kErrorInvalidDrive = 15;
inline constexpr HostError kErrorNotSameDevice = 17;
inline constexpr HostError kErrorNoMoreFiles = 18;
inline constexpr HostError kErrorWriteProtect = 19;
inline constexpr HostError kErrorNotReady = 21;
inline constexpr HostError kErrorCrc = 23;
inline constexpr HostError kErrorSectorNotFound = 27;
inline constexpr HostError kErrorGenFailure = 31;
inline constexpr HostError kErrorSharingViolation = 32;
inline constexpr HostError kErrorHandleEof = 38;
inline constexpr HostError kErrorFileExists = 80;
inline constexpr HostError kErrorInvalidParameter = 87;
inline constexpr HostError kErrorDiskFull = 112;
inline constexpr HostError kErrorSemTimeout = 121;
inline constexpr HostError kErrorInvalidName = 123;
inline constexpr HostError kErrorDirNotEmpty = 145;
inline constexpr HostError kErrorAlreadyExists = 183;
inline constexpr HostError kErrorDirectory = 267;
inline constexpr HostError kErrorUnrecognizedVolume = 1005;
inline constexpr HostError kErrorFileCorrupt = 1392;
inline constexpr HostError kErrorMediaChanged = 1110;
inline constexpr HostError kErrorIoDevice = 1117;
// What every call on a USB disk that has been pulled fails with.
inline constexpr HostError kErrorDeviceNotConnected = 1167;

}  // namespace viduza::platform
