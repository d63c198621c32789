/*
 * Turns a pass-through request into a ScsiRequest for the simulated disk, runs it, and writes the
 * outcome back into the same request buffer. On completion that is sense bytes and SCSI status;
 * when the call itself fails it is a system error code instead.
 */
#include "platform/sim/disk/sim_device_handle.h"

#include <algorithm>

#include "device/pass_through_request.h"

namespace viduza::platform::sim {

bool SimDeviceHandle::PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                                        std::uint32_t& systemError) {
  const device::PassThroughFields fields = device::DecodePassThroughRequest(request);
  ScsiRequest scsi;
  std::copy(fields.cdb.begin(), fields.cdb.end(), scsi.cdb.begin());
  scsi.lun = fields.unit;
  scsi.dataIn = fields.direction == device::DataDirection::In;
  scsi.timeoutSeconds = fields.timeoutSeconds;
  // A non-zero data length needs a caller buffer; with zero length scsi.data stays empty and data
  // may be null.
  if (fields.dataLength != 0) {
    if (data == nullptr) {
      systemError = 87;  // the parameter is incorrect
      return false;
    }
    scsi.data = std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), fields.dataLength);
  }
  const ScsiReply reply = disk_.Execute(scsi);
  if (reply.deviceGone) {
    systemError = kErrorDeviceNotConnected;
    return false;
  }
  if (reply.timedOut) {
    systemError = kErrorSemTimeout;
    return false;
  }
  // Sense is cleared on every completed command, so a good reply leaves no stale bytes; gone and
  // timed-out replies return before it is touched.
  const std::span<std::uint8_t, device::kSenseSize> sense = device::SenseArea(request);
  std::fill(sense.begin(), sense.end(), std::uint8_t{0});
  if (!reply.sense.ok()) {
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = reply.sense.key & 0x0F;
    sense[7] = 10;
    sense[12] = reply.sense.asc;
    sense[13] = reply.sense.ascq;
  }
  request[device::kOffScsiStatus] = reply.sense.ok() ? 0x00 : 0x02;  // good / check condition
  systemError = 0;
  return true;
}

DeviceHandle MakeSimDeviceHandle(ISimUsbDisk& disk) { return std::make_shared<SimDeviceHandle>(disk); }

}  // namespace viduza::platform::sim
