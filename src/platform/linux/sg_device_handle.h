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

#include <cstdint>
#include <memory>

#include "platform/device_handle.h"
#include "platform/host_storage.h"
#include "platform/linux/unit_state.h"

namespace viduza::platform::linux_host {

class UnitVolume;

class SgDeviceHandle final : public IDeviceHandle {
 public:
  // Takes the open descriptor of the generic node (-1 with access None).
  // volume, when given, is unmounted before each command (volume_mount.h).
  SgDeviceHandle(int fd, DeviceAccess access, std::shared_ptr<UnitState> unit,
                 std::shared_ptr<UnitVolume> volume = nullptr);
  ~SgDeviceHandle() override;
  SgDeviceHandle(const SgDeviceHandle&) = delete;
  SgDeviceHandle& operator=(const SgDeviceHandle&) = delete;

  bool PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                         std::uint32_t& systemError) override;

 private:
  int fd_;
  DeviceAccess access_;
  std::shared_ptr<UnitState> unit_;
  std::shared_ptr<UnitVolume> volume_;
};

// What TEST UNIT READY says of a unit's medium.
enum class MediumState : std::uint8_t {
  Ready,
  NoMedium,  // not ready: medium not present (or not ready for another reason)
  Gone,      // the device does not answer any more
  Unknown,   // the call itself failed
};

// Asks the unit on an open generic node whether its medium is ready. A unit
// attention on the way (a medium that changed since the last command, which
// the file system would otherwise meet first) is noted as a change of medium
// and the question asked again.
MediumState ProbeMedium(int fd, UnitState& unit);

}  // namespace viduza::platform::linux_host
