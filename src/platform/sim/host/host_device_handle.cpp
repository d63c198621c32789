/*
 * Forwards a pass-through request from a host handle to its own logical unit of a plugged disk,
 * after checking presence and access.
 */
#include "platform/sim/host/host_device_handle.h"

#include "device/pass_through_request.h"
#include "platform/sim/disk/sim_device_handle.h"

namespace viduza::platform::sim {

HostDeviceHandle::HostDeviceHandle(std::shared_ptr<UnitIo> unit, DeviceAccess access)
    : unit_(std::move(unit)), access_(access), count_(*unit_->Presence()) {}

bool HostDeviceHandle::PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                                         std::uint32_t& systemError) {
  systemError = kErrorSuccess;
  if (!unit_->Presence()->present.load()) {
    systemError = kErrorDeviceNotConnected;
    return false;
  }
  if (access_ != DeviceAccess::ReadWrite) {
    systemError = kErrorAccessDenied;
    return false;
  }
  // The class driver addresses its own unit, whatever the request names.
  request[device::kOffLun] = unit_->Lun();
  // Each request goes through a fresh disk handle on the unit's disk.
  SimDeviceHandle disk(unit_->Disk());
  if (disk.PassThroughDirect(request, data, systemError)) return true;
  // A disk that answers not-connected is passed to the unit's NoteGone, so the host can pull it.
  if (systemError == kErrorDeviceNotConnected) unit_->NoteGone();
  return false;
}

}  // namespace viduza::platform::sim
