#pragma once
// An open storage device as the platform gives it to the core: one SCSI
// pass-through call on it. The back end (simulated disk, Linux SG_IO, Windows
// IOCTL_SCSI_PASS_THROUGH_DIRECT) turns the logical 80-byte request into its
// own native structure.

#include <cstdint>
#include <memory>
#include <span>

namespace viduza::platform {

// Size of the logical pass-through request block (structure plus sense room).
inline constexpr std::size_t kPassThroughRequestSize = 80;

class IDeviceHandle {
 public:
  virtual ~IDeviceHandle() = default;

  // Sends the command described by `request` (the layout of
  // device/pass_through_request.h) with `data` as the direct-transfer buffer.
  // The back end writes any sense data into the request's sense area.
  // Returns false when the call itself fails, with the system error code
  // (Windows numbering, e.g. 1167 for a device that is gone) in `systemError`.
  virtual bool PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request,
                                 void* data, std::uint32_t& systemError) = 0;
};

// A null DeviceHandle means "no handle" (the design's 0 or -1).
using DeviceHandle = std::shared_ptr<IDeviceHandle>;

}  // namespace viduza::platform
