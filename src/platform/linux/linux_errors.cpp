/*
 * Translates Linux errno values, SG pass-through status words and SCSI sense data into the host's
 * error codes and the fixed sense layout. File calls use FromErrno and a failed SG ioctl uses
 * FromSgIoctlErrno. When the ioctl succeeded, FromSgTransport decides whether the command reached
 * the device, and ReadSense and StoreFixedSense then handle the device's sense bytes.
 */
#include "platform/linux/linux_errors.h"

#include <algorithm>
#include <cerrno>

namespace viduza::platform::linux_host {
namespace {

// Host adapter statuses of the SCSI midlayer (DID_*).
constexpr std::uint16_t kDidOk = 0x00;
constexpr std::uint16_t kDidNoConnect = 0x01;
constexpr std::uint16_t kDidBusBusy = 0x02;
constexpr std::uint16_t kDidTimeOut = 0x03;
constexpr std::uint16_t kDidBadTarget = 0x04;
constexpr std::uint16_t kDidAbort = 0x05;
constexpr std::uint16_t kDidReset = 0x08;
constexpr std::uint16_t kDidTransportDisrupted = 0x0E;
constexpr std::uint16_t kDidTransportFailfast = 0x0F;
// Driver status: the low four bits carry the outcome, 0x08 marks sense data.
constexpr std::uint16_t kDriverTimeout = 0x06;
constexpr std::uint16_t kDriverHard = 0x07;
constexpr std::uint16_t kDriverSense = 0x08;

}  // namespace

// Several errno values share one code: EISDIR reports access denied, EBUSY a sharing violation,
// and anything not listed a general failure.
HostError FromErrno(int error, bool parentMissing) {
  switch (error) {
    case 0: return kErrorSuccess;
    // ENOENT splits on parentMissing: a missing folder is a path error, while a missing name in an
    // existing folder is a file error.
    case ENOENT: return parentMissing ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC:
    case EFBIG: return kErrorDiskFull;
    case EROFS: return kErrorWriteProtect;
    case ENAMETOOLONG:
    case EINVAL: return kErrorInvalidName;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EXDEV: return kErrorNotSameDevice;
    case ENOMEDIUM: return kErrorNotReady;
    case EMEDIUMTYPE: return kErrorUnrecognizedVolume;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return kErrorDeviceNotConnected;
    case ETIMEDOUT: return kErrorSemTimeout;
    case EUCLEAN: return kErrorFileCorrupt;
    case EIO: return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
}

HostError FromSgIoctlErrno(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return kErrorDeviceNotConnected;
    // The kernel refuses a command the caller may not send (vendor
    // opcodes without CAP_SYS_RAWIO) or a descriptor opened read-only.
    case EPERM:
    case EACCES: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    // A transfer longer than the adapter takes, or a malformed header.
    case EINVAL:
    case EFAULT:
    case EOVERFLOW: return kErrorInvalidParameter;
    case ENOMEM: return 8;  // not enough memory
    case EBUSY:
    case EAGAIN: return kErrorSharingViolation;
    case ETIMEDOUT: return kErrorSemTimeout;
    case EIO: return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
}

// The host adapter status is checked first, and any nonzero value decides the result; the driver
// status is looked at only with DID_OK.
HostError FromSgTransport(std::uint16_t hostStatus, std::uint16_t driverStatus) {
  switch (hostStatus) {
    case kDidOk: break;
    case kDidNoConnect:
    case kDidBadTarget:
    case kDidTransportFailfast: return kErrorDeviceNotConnected;
    case kDidTimeOut:
    case kDidAbort: return kErrorSemTimeout;
    case kDidBusBusy:
    case kDidReset:
    case kDidTransportDisrupted: return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
  // Low nibble 0 succeeds, 6 is a timeout and 7 a hard error. Other values fall to the check
  // below, where only 8 (sense present) succeeds: 0x08 gives success, 0x0E a general failure.
  switch (driverStatus & 0x0F) {
    case 0: return kErrorSuccess;
    case kDriverTimeout: return kErrorSemTimeout;
    case kDriverHard: return kErrorIoDevice;
    default: break;
  }
  // DRIVER_SENSE alone only says that sense data came back.
  return (driverStatus & ~kDriverSense & 0x0F) == 0 ? kErrorSuccess : kErrorGenFailure;
}

// The valid bit of the response code is masked off first. Descriptor sense needs 4 bytes and keeps
// key, ASC and ASCQ in bytes 1 to 3. Fixed sense needs 3 bytes, and ASC or ASCQ read as 0 when the
// data stops before byte 12 or 13. Any other response code gives all zeros.
SenseCode ReadSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return {};
  const std::uint8_t response = sense[0] & 0x7F;
  if ((response == 0x72 || response == 0x73) && sense.size() >= 4) {
    return {static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  if ((response == 0x70 || response == 0x71) && sense.size() >= 3) {
    return {static_cast<std::uint8_t>(sense[2] & 0x0F), sense.size() > 12 ? sense[12] : std::uint8_t{0},
            sense.size() > 13 ? sense[13] : std::uint8_t{0}};
  }
  return {};
}

// Fixed sense is copied as it is, cut to 24 bytes. Descriptor sense becomes an 18-byte fixed
// record that holds only key, ASC and ASCQ, with 0x72 mapped to 0x70 and 0x73 to 0x71. Unknown
// formats leave the area zeroed.
void StoreFixedSense(std::span<const std::uint8_t> sense, std::span<std::uint8_t, 24> area) {
  std::fill(area.begin(), area.end(), std::uint8_t{0});
  if (sense.empty()) return;
  const std::uint8_t response = sense[0] & 0x7F;
  if (response == 0x70 || response == 0x71) {
    std::copy_n(sense.begin(), std::min(sense.size(), area.size()), area.begin());
    return;
  }
  if (response != 0x72 && response != 0x73) return;
  const SenseCode code = ReadSense(sense);
  area[0] = response == 0x72 ? 0x70 : 0x71;
  area[2] = code.key;
  area[7] = 10;  // additional sense length of the fixed format
  area[12] = code.asc;
  area[13] = code.ascq;
}

}  // namespace viduza::platform::linux_host
