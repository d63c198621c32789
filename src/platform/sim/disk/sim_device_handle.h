#pragma once
// SimDeviceHandle: the tool's device handle over a simulated disk. It decodes
// the 80-byte pass-through request, runs the command on the disk and writes
// the disk's sense into the request's sense area (fixed format, 18 bytes).
// A pulled disk fails the call with system error 1167 (the device is not
// connected), a command past its time-out with 121 (the semaphore time-out).

#include <memory>

#include "platform/device_handle.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr std::uint32_t kErrorSemTimeout = 121;

class SimDeviceHandle final : public IDeviceHandle {
 public:
  explicit SimDeviceHandle(ISimUsbDisk& disk) : disk_(disk) {}

  bool PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                         std::uint32_t& systemError) override;

 private:
  ISimUsbDisk& disk_;
};

// A DeviceHandle for the tool's operations. The disk must outlive it.
DeviceHandle MakeSimDeviceHandle(ISimUsbDisk& disk);

}  // namespace viduza::platform::sim
