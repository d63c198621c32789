#pragma once
// A device handle over the Linux SCSI generic driver: each pass-through is
// one SG_IO call on the unit's generic node (/dev/sgN), which reaches the
// unit the node belongs to whatever unit the request names.
//
// The request's direction, transfer length and time-out (seconds; 0 leaves
// the kernel's default) become the SG_IO header's; the sense data come back
// in the request's sense area in the fixed format; a call that the kernel
// refuses or a transport that fails returns the system error the core
// expects (kErrorDeviceNotConnected once the disk is gone). A unit attention
// (the device's first answer after a change of medium or a reset) means the
// command was not carried out: the medium change is noted for the unit's
// volume and the command is sent again, as the system's class driver does.

#include <memory>

#include "platform/device_handle.h"
#include "platform/host_storage.h"
#include "platform/linux/unit_state.h"

namespace viduza::platform::linux_host {

class SgDeviceHandle final : public IDeviceHandle {
 public:
  // Takes the open descriptor of the generic node (-1 with access None).
  SgDeviceHandle(int fd, DeviceAccess access, std::shared_ptr<UnitState> unit);
  ~SgDeviceHandle() override;
  SgDeviceHandle(const SgDeviceHandle&) = delete;
  SgDeviceHandle& operator=(const SgDeviceHandle&) = delete;

  bool PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                         std::uint32_t& systemError) override;

 private:
  int fd_;
  DeviceAccess access_;
  std::shared_ptr<UnitState> unit_;
};

}  // namespace viduza::platform::linux_host
