#pragma once
// A device handle of the simulated host: pass-through to one logical unit of
// a plugged disk, the unit of the device or volume that was opened (as the
// system's class driver fills in the address of its own unit). A handle
// opened without access rights refuses pass-through; once the disk is gone
// every call fails with kErrorDeviceNotConnected.

#include <memory>

#include "platform/device_handle.h"
#include "platform/host_storage.h"
#include "platform/sim/host/device_presence.h"
#include "platform/sim/host/unit_io.h"

namespace viduza::platform::sim {

class HostDeviceHandle final : public IDeviceHandle {
 public:
  HostDeviceHandle(std::shared_ptr<UnitIo> unit, DeviceAccess access);

  bool PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                         std::uint32_t& systemError) override;

 private:
  std::shared_ptr<UnitIo> unit_;
  DeviceAccess access_;
  OpenHandleCount count_;
};

// A handle of a device that takes no pass-through (the system disk): every
// call fails with kErrorInvalidFunction.
class RefusingDeviceHandle final : public IDeviceHandle {
 public:
  bool PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize>, void*,
                         std::uint32_t& systemError) override {
    systemError = kErrorInvalidFunction;
    return false;
  }
};

}  // namespace viduza::platform::sim
