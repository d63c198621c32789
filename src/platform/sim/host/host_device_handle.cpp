#include "platform/sim/host/host_device_handle.h"

#include <algorithm>

#include "device/pass_through_request.h"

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
  const device::PassThroughFields fields = device::DecodePassThroughRequest(request);
  if (fields.dataLength > 0 && data == nullptr) {
    systemError = kErrorInvalidParameter;
    return false;
  }
  ScsiRequest scsi;
  std::copy(fields.cdb.begin(), fields.cdb.end(), scsi.cdb.begin());
  scsi.lun = unit_->Lun();
  scsi.dataIn = fields.direction == device::DataDirection::In;
  scsi.data = std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), fields.dataLength);
  scsi.timeoutSeconds = fields.timeoutSeconds;
  const ScsiReply reply = unit_->Execute(scsi);
  if (reply.deviceGone) {
    systemError = kErrorDeviceNotConnected;
    return false;
  }
  if (reply.timedOut) {
    systemError = kErrorSemTimeout;
    return false;
  }
  // Fixed-format sense data in the request's sense area; the status byte
  // says check condition when there is any.
  const auto sense = device::SenseArea(request);
  std::fill(sense.begin(), sense.end(), std::uint8_t{0});
  if (!reply.sense.ok()) {
    sense[0] = 0x70;
    sense[2] = static_cast<std::uint8_t>(reply.sense.key & 0x0F);
    sense[7] = 10;
    sense[12] = reply.sense.asc;
    sense[13] = reply.sense.ascq;
    request[device::kOffScsiStatus] = 0x02;
  } else {
    request[device::kOffScsiStatus] = 0x00;
  }
  return true;
}

}  // namespace viduza::platform::sim
