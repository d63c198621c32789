/*
 * Turns reads, writes, capacity and write-protect queries on one logical unit into SCSI commands
 * to the simulated disk, and replies into host error codes. Every command passes through
 * UnitIo::Execute, which sends nothing once the shared presence flag is cleared and clears it
 * itself when the disk answers gone. Read and Write cut their buffers into chunks of at most 128
 * sectors and stop at the first chunk that fails.
 */
#include "platform/sim/host/unit_io.h"

#include <algorithm>
#include <vector>

namespace viduza::platform::sim {
namespace {

// Stores `value` big-endian in the four CDB bytes from `at`, the layout of the READ(10) and
// WRITE(10) block address.
void PutBe32(std::array<std::uint8_t, 16>& cdb, std::size_t at, std::uint32_t value) {
  cdb[at] = static_cast<std::uint8_t>(value >> 24);
  cdb[at + 1] = static_cast<std::uint8_t>(value >> 16);
  cdb[at + 2] = static_cast<std::uint8_t>(value >> 8);
  cdb[at + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace

// Gone is tested before timeout and both before the sense, so a reply with several maps to the
// first; sense key 5 is split by its additional code, and any key not listed becomes a generic
// device error.
HostError ErrorForReply(const ScsiReply& reply) {
  if (reply.deviceGone) return kErrorDeviceNotConnected;
  if (reply.timedOut) return kErrorSemTimeout;
  const ScsiSense& s = reply.sense;
  if (s.ok()) return kErrorSuccess;
  switch (s.key) {
    case 0x02: return kErrorNotReady;
    case 0x03: return kErrorCrc;
    case 0x06: return kErrorMediaChanged;
    case 0x07: return kErrorWriteProtect;
    case 0x05:
      if (s.asc == 0x21) return kErrorSectorNotFound;
      return kErrorInvalidFunction;
    default: return kErrorIoDevice;
  }
}

UnitIo::UnitIo(std::shared_ptr<ISimUsbDisk> disk, std::uint8_t lun, std::shared_ptr<DevicePresence> presence,
               std::shared_ptr<HostLink> link)
    : disk_(std::move(disk)), lun_(lun), presence_(std::move(presence)), link_(std::move(link)) {}

ScsiReply UnitIo::Execute(const ScsiRequest& request) {
  // A disk already marked absent gets no command; the caller sees the same gone reply the disk
  // would give.
  if (!presence_->present.load()) {
    ScsiReply gone;
    gone.deviceGone = true;
    return gone;
  }
  ScsiReply reply = disk_->Execute(request);
  if (reply.deviceGone) NoteGone();
  return reply;
}

// Clears the flag that every holder of this presence reads, so they stop sending too, then reports
// to the link when there is one.
void UnitIo::NoteGone() {
  presence_->present.store(false);
  if (link_) link_->ReportGone(presence_->deviceId);
}

HostError UnitIo::Read(std::uint64_t sector, std::span<std::uint8_t> data) {
  while (!data.empty()) {
    // Whole sectors only: 70000 bytes give 128 sectors, then 8, then 368 bytes make count 0 and
    // InvalidParameter returns after 136 sectors were already read.
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(data.size() / kSectorBytes, kMaxTransferSectors));
    // Checked per chunk because `sector` advances and the command holds only 32 bits.
    if (count == 0 || sector > 0xFFFFFFFFu) return kErrorInvalidParameter;
    ScsiRequest request;
    request.cdb[0] = 0x28;
    PutBe32(request.cdb, 2, static_cast<std::uint32_t>(sector));
    request.cdb[7] = static_cast<std::uint8_t>(count >> 8);
    request.cdb[8] = static_cast<std::uint8_t>(count);
    request.lun = lun_;
    request.dataIn = true;
    request.data = data.first(std::size_t{count} * kSectorBytes);
    request.timeoutSeconds = 20;
    if (const HostError error = ErrorForReply(Execute(request)); error != kErrorSuccess) return error;
    sector += count;
    data = data.subspan(std::size_t{count} * kSectorBytes);
  }
  return kErrorSuccess;
}

HostError UnitIo::Write(std::uint64_t sector, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> buffer;
  while (!data.empty()) {
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(data.size() / kSectorBytes, kMaxTransferSectors));
    if (count == 0 || sector > 0xFFFFFFFFu) return kErrorInvalidParameter;
    // Each chunk is copied into this buffer, reused across chunks, before it is sent.
    buffer.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::size_t{count} * kSectorBytes));
    ScsiRequest request;
    request.cdb[0] = 0x2A;
    PutBe32(request.cdb, 2, static_cast<std::uint32_t>(sector));
    request.cdb[7] = static_cast<std::uint8_t>(count >> 8);
    request.cdb[8] = static_cast<std::uint8_t>(count);
    request.lun = lun_;
    request.dataIn = false;
    request.data = buffer;
    request.timeoutSeconds = 20;
    if (const HostError error = ErrorForReply(Execute(request)); error != kErrorSuccess) return error;
    sector += count;
    data = data.subspan(std::size_t{count} * kSectorBytes);
  }
  return kErrorSuccess;
}

HostError UnitIo::ReadCapacity(std::uint64_t& sectors, std::uint64_t fallback) {
  std::array<std::uint8_t, 8> answer{};
  ScsiRequest request;
  request.cdb[0] = 0x25;
  request.lun = lun_;
  request.dataIn = true;
  request.data = answer;
  request.timeoutSeconds = 10;
  const ScsiReply reply = Execute(request);
  // Only this exact sense selects the fallback; every other failure is returned as an error.
  if (!reply.deviceGone && !reply.timedOut && reply.sense.key == 0x05 && reply.sense.asc == 0x20) {
    sectors = fallback;  // no such command
    return kErrorSuccess;
  }
  if (const HostError error = ErrorForReply(reply); error != kErrorSuccess) return error;
  // The answer holds the last block address then the block length, both big-endian; a last address
  // of 0x003FFFFF gives 4194304 sectors.
  const std::uint32_t last = std::uint32_t{answer[0]} << 24 | std::uint32_t{answer[1]} << 16 |
                             std::uint32_t{answer[2]} << 8 | answer[3];
  const std::uint32_t blockLength = std::uint32_t{answer[4]} << 24 | std::uint32_t{answer[5]} << 16 |
                                    std::uint32_t{answer[6]} << 8 | answer[7];
  // Read and Write count in 512-byte sectors, so any other block length is refused.
  if (blockLength != kSectorBytes) return kErrorUnrecognizedVolume;
  sectors = std::uint64_t{last} + 1;
  return kErrorSuccess;
}

bool UnitIo::WriteProtected() {
  std::array<std::uint8_t, 4> header{};
  ScsiRequest request;
  request.cdb[0] = 0x1A;
  request.cdb[2] = 0x3F;  // all pages
  request.cdb[4] = static_cast<std::uint8_t>(header.size());
  request.lun = lun_;
  request.dataIn = true;
  request.data = header;
  request.timeoutSeconds = 10;
  const ScsiReply reply = Execute(request);
  // The bit is read only from a reply that succeeded; any failure counts as writable.
  return reply.sense.ok() && !reply.deviceGone && !reply.timedOut && (header[2] & 0x80) != 0;
}

}  // namespace viduza::platform::sim
