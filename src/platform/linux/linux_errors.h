#pragma once
// The Linux kernel's answers in the system error codes the core expects:
// errno values of file and device calls, the status words of a SCSI generic
// pass-through, and its sense data in the fixed format the core folds.

#include <cstdint>
#include <span>

#include "platform/host_errors.h"

namespace viduza::platform::linux_host {

// What a file call's errno means. parentMissing: a name not found because
// its folder does not exist.
HostError FromErrno(int error, bool parentMissing = false);

// What the pass-through ioctl's own failure means: the device gone, the
// kernel's refusal of the command, a bad request.
HostError FromSgIoctlErrno(int error);

// The transport status of a pass-through that the ioctl accepted: the host
// adapter's status (DID_*) and the driver's (DRIVER_*). kErrorSuccess when
// the command reached the device (its SCSI status and sense are then the
// device's answer).
HostError FromSgTransport(std::uint16_t hostStatus, std::uint16_t driverStatus);

// Copies sense data into the request's 24-byte sense area in the fixed
// format (response code 0x70/0x71): descriptor-format sense (0x72/0x73) is
// turned into its fixed equivalent, so that the key sits in the low four
// bits of byte 2 and ASC and ASCQ in bytes 12 and 13. The area is zeroed
// when there is no sense.
void StoreFixedSense(std::span<const std::uint8_t> sense, std::span<std::uint8_t, 24> area);

// The sense key, ASC and ASCQ of fixed or descriptor sense data; all 0 when
// there is none.
struct SenseCode {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};
SenseCode ReadSense(std::span<const std::uint8_t> sense);

}  // namespace viduza::platform::linux_host
