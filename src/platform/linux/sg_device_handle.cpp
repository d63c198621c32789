/*
 * Sends SCSI pass-through requests to a unit's generic SCSI node through the SG_IO ioctl, and
 * probes with TEST UNIT READY whether a medium is present. PassThroughDirect checks the shared
 * UnitState and the access the handle was opened with, decodes the request, sends it and writes
 * the SCSI status and sense back into the request buffer. Unit attentions are resent a bounded
 * number of times, and a changed medium or a reset is reported to the UnitState. ioctl and
 * transport failures become system error codes, and a unit found gone is marked not present in the
 * state every holder shares.
 */
#include "platform/linux/sg_device_handle.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <string>

#include "device/pass_through_request.h"
#include "platform/linux/host_trace.h"
#include "platform/linux/linux_errors.h"
#include "platform/linux/volume_mount.h"

namespace viduza::platform::linux_host {
namespace {

// Sense key and additional sense codes of SCSI sense data: unit attention, medium may have
// changed, and power on or reset.
constexpr std::uint8_t kSenseUnitAttention = 0x06;
constexpr std::uint8_t kAscMediumMayHaveChanged = 0x28;
constexpr std::uint8_t kAscPowerOnOrReset = 0x29;
// A device may report several attentions in a row (a reset, then the
// medium); each costs one resend.
constexpr int kUnitAttentionResends = 4;
// The cap on the timeout given to the sg header, in milliseconds.
constexpr unsigned kMaxTimeoutMs = 0x7FFFFFFF;
constexpr auto kSettleAfterTransportError = std::chrono::milliseconds(300);

}  // namespace

// The handle owns fd, which the destructor closes when it is not negative.
SgDeviceHandle::SgDeviceHandle(int fd, DeviceAccess access, std::shared_ptr<UnitState> unit,
                               std::shared_ptr<UnitVolume> volume)
    : fd_(fd), access_(access), unit_(std::move(unit)), volume_(std::move(volume)) {}

SgDeviceHandle::~SgDeviceHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool SgDeviceHandle::PassThroughDirect(std::span<std::uint8_t, kPassThroughRequestSize> request, void* data,
                                       std::uint32_t& systemError) {
  systemError = kErrorSuccess;
  // Once any holder of the shared state has marked the unit gone, commands fail at once without
  // touching the descriptor.
  if (!unit_->present.load()) {
    systemError = kErrorDeviceNotConnected;
    return false;
  }
  if (access_ != DeviceAccess::ReadWrite || fd_ < 0) {
    systemError = kErrorAccessDenied;
    return false;
  }
  if (volume_ != nullptr) volume_->ReleaseForCommand();
  const device::PassThroughFields fields = device::DecodePassThroughRequest(request);
  // A data length with no buffer is refused before any ioctl is made.
  if (fields.dataLength != 0 && data == nullptr) {
    systemError = kErrorInvalidParameter;
    return false;
  }

  for (int attempt = 0;; ++attempt) {
    // The CDB and the sense buffer are built afresh on each attempt, so a resend starts from the
    // request's own CDB and clean sense.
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
    // Converts seconds to milliseconds. From 2147483 seconds up the cap is taken, so the product
    // never passes 0x7FFFFFFF; 60 seconds gives 60000.
    io.timeout = fields.timeoutSeconds >= kMaxTimeoutMs / 1000 ? kMaxTimeoutMs : fields.timeoutSeconds * 1000;
    int result = 0;
    // A signal that interrupts the ioctl makes it run again.
    do {
      result = ::ioctl(fd_, SG_IO, &io);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      const int error = errno;
      systemError = FromSgIoctlErrno(error);
      if (HostTraceOn()) {
        HostTrace("pass-through of opcode " + std::to_string(cdb[0]) + " refused: " + std::strerror(error));
      }
      if (systemError == kErrorDeviceNotConnected) unit_->present.store(false);
      return false;
    }
    if (const HostError transport = FromSgTransport(io.host_status, io.driver_status); transport != kErrorSuccess) {
      systemError = transport;
      // A disk pulled in the middle of a command often fails it with a
      // transport error before the kernel has noticed it is gone; a moment
      // later the unit answers nothing any more, and the command failed
      // because the disk is gone.
      if (systemError != kErrorDeviceNotConnected) {
        std::this_thread::sleep_for(kSettleAfterTransportError);
        // Probes on the same descriptor; the probe may itself note a change of medium on the unit.
        if (ProbeMedium(fd_, *unit_) == MediumState::Gone) systemError = kErrorDeviceNotConnected;
      }
      if (HostTraceOn()) {
        HostTrace("pass-through of opcode " + std::to_string(cdb[0]) + " failed: host status " +
                  std::to_string(io.host_status) + ", driver status " + std::to_string(io.driver_status));
      }
      if (systemError == kErrorDeviceNotConnected) unit_->present.store(false);
      return false;
    }
    // sb_len_wr is the number of sense bytes the driver wrote; zero gives an empty span.
    const std::span<const std::uint8_t> got(sense.data(), io.sb_len_wr);
    const SenseCode code = ReadSense(got);
    // Attempts 0 to 3 resend, so at most five commands are sent; a fifth unit attention in a row
    // goes back to the caller as sense.
    if (code.key == kSenseUnitAttention && attempt < kUnitAttentionResends) {
      if (code.asc == kAscMediumMayHaveChanged || code.asc == kAscPowerOnOrReset) unit_->NoteMediaChange();
      if (HostTraceOn()) {
        HostTrace("unit attention (ASC " + std::to_string(code.asc) + ") to opcode " + std::to_string(cdb[0]) +
                  ": sent again");
      }
      continue;
    }
    // True means the command reached the device, even when its SCSI status reports an error
    // through the sense.
    request[device::kOffScsiStatus] = io.status;
    StoreFixedSense(got, device::SenseArea(request));
    return true;
  }
}

// Sends up to five TEST UNIT READY commands. The result is Gone only when the ioctl or the
// transport says the device is not connected, and Unknown for other failures or five unit
// attentions in a row. It is NoMedium for a not-ready sense key, and Ready for any other sense,
// none included.
MediumState ProbeMedium(int fd, UnitState& unit) {
  constexpr std::uint8_t kSenseNotReady = 0x02;
  constexpr unsigned kProbeTimeoutMs = 10000;
  for (int attempt = 0; attempt <= kUnitAttentionResends; ++attempt) {
    std::array<std::uint8_t, 6> cdb{};  // TEST UNIT READY
    std::array<std::uint8_t, 32> sense{};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdb.size());
    io.cmdp = cdb.data();
    io.mx_sb_len = static_cast<unsigned char>(sense.size());
    io.sbp = sense.data();
    io.dxfer_direction = SG_DXFER_NONE;
    io.timeout = kProbeTimeoutMs;
    int result = 0;
    do {
      result = ::ioctl(fd, SG_IO, &io);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return FromSgIoctlErrno(errno) == kErrorDeviceNotConnected ? MediumState::Gone : MediumState::Unknown;
    const HostError transport = FromSgTransport(io.host_status, io.driver_status);
    if (transport == kErrorDeviceNotConnected) return MediumState::Gone;
    if (transport != kErrorSuccess) return MediumState::Unknown;
    const SenseCode code = ReadSense(std::span<const std::uint8_t>(sense.data(), io.sb_len_wr));
    // Here every unit attention is noted as a change of medium, whatever its ASC.
    if (code.key == kSenseUnitAttention) {
      unit.NoteMediaChange();
      HostTrace("unit attention (ASC " + std::to_string(code.asc) + ") to TEST UNIT READY: a change of medium");
      continue;
    }
    if (code.key == kSenseNotReady) return MediumState::NoMedium;
    return MediumState::Ready;
  }
  return MediumState::Unknown;
}

}  // namespace viduza::platform::linux_host
