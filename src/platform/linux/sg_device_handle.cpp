#include "platform/linux/sg_device_handle.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "device/pass_through_request.h"
#include "platform/linux/linux_errors.h"

namespace viduza::platform::linux_host {
namespace {

constexpr std::uint8_t kSenseUnitAttention = 0x06;
constexpr std::uint8_t kAscMediumMayHaveChanged = 0x28;
constexpr std::uint8_t kAscPowerOnOrReset = 0x29;
// A device may report several attentions in a row (a reset, then the
// medium); each costs one resend.
constexpr int kUnitAttentionResends = 4;
constexpr unsigned kMaxTimeoutMs = 0x7FFFFFFF;

}  // namespace

SgDeviceHandle::SgDeviceHandle(int fd, DeviceAccess access, std::shared_ptr<UnitState> unit)
    : fd_(fd), access_(access), unit_(std::move(unit)) {}

SgDeviceHandle::~SgDeviceHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool SgDeviceHandle::PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                                       std::uint32_t& systemError) {
  systemError = kErrorSuccess;
  if (!unit_->present.load()) {
    systemError = kErrorDeviceNotConnected;
    return false;
  }
  if (access_ != DeviceAccess::ReadWrite || fd_ < 0) {
    systemError = kErrorAccessDenied;
    return false;
  }
  const device::PassThroughFields fields = device::DecodePassThroughRequest(request);
  if (fields.dataLength != 0 && data == nullptr) {
    systemError = kErrorInvalidParameter;
    return false;
  }

  for (int attempt = 0;; ++attempt) {
    std::array<std::uint8_t, device::kCdbSize> cdb = fields.cdb;
    std::array<std::uint8_t, 32> sense{};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdb.size());
    io.cmdp = cdb.data();
    io.mx_sb_len = static_cast<unsigned char>(sense.size());
    io.sbp = sense.data();
    io.dxfer_len = fields.dataLength;
    io.dxferp = fields.dataLength != 0 ? data : nullptr;
    io.dxfer_direction = fields.dataLength == 0                            ? SG_DXFER_NONE
                         : fields.direction == device::DataDirection::In ? SG_DXFER_FROM_DEV
                                                                          : SG_DXFER_TO_DEV;
    io.timeout = fields.timeoutSeconds >= kMaxTimeoutMs / 1000 ? kMaxTimeoutMs : fields.timeoutSeconds * 1000;
    int result = 0;
    do {
      result = ::ioctl(fd_, SG_IO, &io);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      systemError = FromSgIoctlErrno(errno);
      if (systemError == kErrorDeviceNotConnected) unit_->present.store(false);
      return false;
    }
    if (const HostError transport = FromSgTransport(io.host_status, io.driver_status); transport != kErrorSuccess) {
      systemError = transport;
      if (systemError == kErrorDeviceNotConnected) unit_->present.store(false);
      return false;
    }
    const std::span<const std::uint8_t> got(sense.data(), io.sb_len_wr);
    const SenseCode code = ReadSense(got);
    if (code.key == kSenseUnitAttention && attempt < kUnitAttentionResends) {
      if (code.asc == kAscMediumMayHaveChanged || code.asc == kAscPowerOnOrReset) unit_->NoteMediaChange();
      continue;
    }
    request[device::kOffScsiStatus] = io.status;
    StoreFixedSense(got, device::SenseArea(request));
    return true;
  }
}

}  // namespace viduza::platform::linux_host
