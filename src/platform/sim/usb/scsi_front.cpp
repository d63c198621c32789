/*
 * Sits between the bulk-only transport and an ISimUsbDisk. Execute serves REQUEST SENSE first; for
 * every other command except INQUIRY it clears the unit's stored sense and turns a pending
 * medium-change bit into one CHECK CONDITION. It then answers the commands it emulates itself and
 * hands the rest to ToDisk. Each failure leaves its sense in sense_ for the next REQUEST SENSE.
 * The disk's listener only sets bits in the atomic attention_ mask, so it can run on another
 * thread while Execute clears bits. Attach must run after each power-on to size units_ and reset
 * both.
 */
#include "platform/sim/usb/scsi_front.h"

#include <algorithm>
#include <cstring>

namespace viduza::platform::sim::usb {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kSynchronizeCache = 0x35;
constexpr std::uint8_t kReadToc = 0x43;
constexpr std::uint8_t kGetConfiguration = 0x46;
constexpr std::uint8_t kModeSense10 = 0x5A;

constexpr std::size_t kFixedSenseLength = 18;
constexpr std::size_t kInquiryLength = 36;

// Big-endian 16-bit field of the CDB, such as an allocation length. A CDB too short to hold it
// gives 0, which trims the reply to nothing.
std::size_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
  return b.size() < at + 2 ? 0 : std::size_t{b[at]} << 8 | b[at + 1];
}

// A byte of the CDB, 0 beyond its end.
std::size_t Byte(std::span<const std::uint8_t> cdb, std::size_t at) { return cdb.size() > at ? cdb[at] : 0; }

void PutBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Copies `reply` into `data`, at most `allocation` bytes: the reply length.
std::size_t Reply(std::span<std::uint8_t> data, std::span<const std::uint8_t> reply, std::size_t allocation) {
  // The smallest of buffer, reply and allocation wins: an 18-byte sense reply into a 255-byte
  // buffer with allocation 8 copies 8 bytes.
  const std::size_t n = std::min({data.size(), reply.size(), allocation});
  std::copy_n(reply.begin(), n, data.begin());
  return n;
}

}  // namespace

ScsiFront::ScsiFront(ISimUsbDisk& disk) : disk_(disk) {
  // The listener may fire on any thread, so it only ORs in a bit. LUNs of 8 and above have no bit
  // and are ignored.
  disk_.SetMediaChangeListener([this](std::uint8_t lun) {
    if (lun < kMaxUnits) attention_.fetch_or(1u << lun);
  });
}

// Unregisters the listener so the disk no longer calls into this object once it is destroyed.
ScsiFront::~ScsiFront() { disk_.SetMediaChangeListener(nullptr); }

void ScsiFront::Attach(const std::vector<SimUnitInfo>& units) {
  // Units past kMaxUnits are dropped, so every lun below units_.size() has a slot in sense_ and a
  // bit in attention_.
  units_.assign(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(std::min(units.size(), kMaxUnits)));
  sense_.fill(kSenseGood);
  attention_.store(0);
}

// Reads without clearing. A stored sense takes precedence over a pending attention, the same order
// RequestSense reports them in.
ScsiSense ScsiFront::Sense(std::uint8_t lun) const {
  if (lun >= units_.size()) return kSenseLunNotSupported;
  if (!sense_[lun].ok()) return sense_[lun];
  if ((attention_.load() & (1u << lun)) != 0) return kSenseMediumChanged;
  return kSenseGood;
}

ScsiOutcome ScsiFront::Fail(std::uint8_t lun, ScsiSense sense) {
  if (lun < kMaxUnits) sense_[lun] = sense;
  return {ScsiOutcome::Status::CheckCondition, 0};
}

ScsiOutcome ScsiFront::Good(std::size_t length) { return {ScsiOutcome::Status::Good, length}; }

bool ScsiFront::IsCdRom(std::uint8_t lun) const { return lun < units_.size() && units_[lun].peripheralType == 5; }

ScsiOutcome ScsiFront::Execute(std::uint8_t lun, std::span<const std::uint8_t> cdb, bool dataIn,
                               std::span<std::uint8_t> data) {
  // Checked before reading cdb[0], so an empty CDB is never indexed.
  if (cdb.empty() || cdb.size() > 16) return Fail(lun, kSenseInvalidFieldInCdb);
  const std::uint8_t opcode = cdb[0];
  // REQUEST SENSE and INQUIRY neither report nor clear a unit attention.
  if (opcode == kRequestSense) return RequestSense(lun, cdb, data);
  if (lun >= units_.size()) return Fail(lun, kSenseLunNotSupported);
  if (opcode != kInquiry) {
    // Each new command drops the previous command's sense, so REQUEST SENSE reports only the
    // latest failure.
    sense_[lun] = kSenseGood;
    const std::uint32_t bit = 1u << lun;
    // fetch_and reads and clears the bit in one atomic step, so a change the listener reports
    // meanwhile is not lost. Each setting of the bit fails exactly one command.
    if ((attention_.fetch_and(~bit) & bit) != 0) return Fail(lun, kSenseMediumChanged);
  }
  switch (opcode) {
    case kStartStopUnit:
    case kSynchronizeCache:
      return Good(0);
    case kModeSense10:
      return ModeSense10(lun, cdb, data);
    case kReadToc:
      if (IsCdRom(lun)) return ReadToc(lun, cdb, data);
      break;
    case kGetConfiguration:
      if (IsCdRom(lun)) return GetConfiguration(lun, cdb, data);
      break;
    default:
      break;
  }
  // On a unit that is not a CD-ROM, READ TOC and GET CONFIGURATION fall out of the switch and are
  // refused here instead of reaching the disk.
  if (opcode == kReadToc || opcode == kGetConfiguration) return Fail(lun, kSenseInvalidOpcode);
  return ToDisk(lun, cdb, dataIn, data);
}

ScsiOutcome ScsiFront::RequestSense(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                                    std::span<std::uint8_t> data) {
  ScsiSense sense = kSenseLunNotSupported;
  if (lun < units_.size()) {
    // Reading the sense clears it. When no sense is stored, a pending attention is consumed
    // instead, so the change is reported through either path only once.
    sense = sense_[lun];
    sense_[lun] = kSenseGood;
    const std::uint32_t bit = 1u << lun;
    if (sense.ok() && (attention_.fetch_and(~bit) & bit) != 0) sense = kSenseMediumChanged;
  }
  std::array<std::uint8_t, kFixedSenseLength> reply{};
  reply[0] = 0x70;  // current error, fixed format
  reply[2] = sense.key;
  // Additional sense length: 18 - 8 = 10 bytes follow byte 7.
  reply[7] = kFixedSenseLength - 8;
  reply[12] = sense.asc;
  reply[13] = sense.ascq;
  // Byte 4 of the CDB is the allocation length; a host asking for 8 bytes gets the first 8.
  return Good(Reply(data, reply, Byte(cdb, 4)));
}

ScsiOutcome ScsiFront::ToDisk(std::uint8_t lun, std::span<const std::uint8_t> cdb, bool dataIn,
                              std::span<std::uint8_t> data) {
  ScsiRequest request;
  std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
  request.lun = lun;
  request.dataIn = dataIn;
  request.timeoutSeconds = 30;
  const std::uint8_t opcode = cdb[0];
  // The controller answers READ CAPACITY only into its 8 bytes.
  std::array<std::uint8_t, 8> capacity{};
  if (opcode == kReadCapacity) {
    // READ CAPACITY goes into a private 8-byte array, and only those 8 bytes are copied back, so a
    // larger host buffer never receives more.
    if (!dataIn || data.size() < capacity.size()) return Fail(lun, kSenseInvalidFieldInCdb);
    request.data = capacity;
  } else {
    request.data = data;
  }
  const ScsiReply reply = disk_.Execute(request);
  // A pulled disk and a time-out both end as DeviceGone, which the transport turns into a phase
  // error.
  if (reply.deviceGone || reply.timedOut) return {ScsiOutcome::Status::DeviceGone, 0};
  if (!reply.sense.ok()) return Fail(lun, reply.sense);
  if (!dataIn) return Good(data.size());
  switch (opcode) {
    case kReadCapacity:
      return Good(Reply(data, capacity, capacity.size()));
    case kInquiry:
      // INQUIRY's length is the smallest of the buffer, 36 bytes and the allocation length in CDB
      // bytes 3 to 4.
      return Good(std::min({data.size(), kInquiryLength, Be16(cdb, 3)}));
    case kModeSense6:
      // MODE SENSE(6)'s first byte is the mode data length, which does not count itself. A reply
      // starting with 3 is therefore 4 bytes long, then capped by the allocation length in byte 4.
      return Good(std::min<std::size_t>({data.size(), data.empty() ? 0 : std::size_t{data[0]} + 1,
                                         Byte(cdb, 4)}));
    default:
      return Good(data.size());
  }
}

// The 8-byte header of MODE SENSE(10) with no block descriptors and no
// pages, carrying the write protection MODE SENSE(6) reports.
ScsiOutcome ScsiFront::ModeSense10(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                                   std::span<std::uint8_t> data) {
  std::array<std::uint8_t, 4> six{};
  // Asks the disk for only the 4-byte MODE SENSE(6) header, using the host's page code, or 0x3F
  // when the CDB lacks byte 2.
  const std::array<std::uint8_t, 6> sixCdb{kModeSense6, 0, cdb.size() > 2 ? cdb[2] : std::uint8_t{0x3F}, 0, 4, 0};
  if (const ScsiOutcome o = ToDisk(lun, sixCdb, true, six); o.status != ScsiOutcome::Status::Good) return o;
  // Byte 2 of the six-byte header moves to byte 3 of the ten-byte one. The mode data length 6
  // counts the 6 header bytes after that field.
  const std::array<std::uint8_t, 8> header{0, 6, 0, six[2], 0, 0, 0, 0};
  return Good(Reply(data, header, Be16(cdb, 7)));
}

// One data track from sector 0 to the end of the medium, one session.
// Addresses are in CD sectors of 2,048 bytes, as MMC counts them.
ScsiOutcome ScsiFront::ReadToc(std::uint8_t lun, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data) {
  std::array<std::uint8_t, 8> capacity{};
  const std::array<std::uint8_t, 10> capacityCdb{kReadCapacity};
  if (const ScsiOutcome o = ToDisk(lun, capacityCdb, true, capacity); o.status != ScsiOutcome::Status::Good) return o;
  // READ CAPACITY returns the last LBA, hence the +1. For example, last LBA 999 with 512-byte
  // blocks gives 1000 sectors, or 512000 bytes, which puts the lead-out at 2048-byte sector 250.
  const std::uint64_t sectors = (std::uint64_t{capacity[0]} << 24 | std::uint64_t{capacity[1]} << 16 |
                                 std::uint64_t{capacity[2]} << 8 | capacity[3]) + 1;
  const std::uint64_t blockBytes = std::uint64_t{capacity[4]} << 24 | std::uint64_t{capacity[5]} << 16 |
                                   std::uint64_t{capacity[6]} << 8 | capacity[7];
  const auto leadOut = static_cast<std::uint32_t>(sectors * blockBytes / 2048);
  const bool msf = cdb.size() > 1 && (cdb[1] & 0x02) != 0;
  const auto address = [msf](std::uint32_t lba) -> std::uint32_t {
    if (!msf) return lba;
    const std::uint32_t frames = lba + 150;
    // MSF adds the 150-frame pregap and splits the result at 75 frames a second and 60 seconds a
    // minute. LBA 0 becomes 150 frames, that is 0x000200: 0 minutes, 2 seconds, 0 frames.
    return (frames / (60 * 75)) << 16 | ((frames / 75) % 60) << 8 | frames % 75;
  };
  const std::uint8_t format = cdb.size() > 9 ? static_cast<std::uint8_t>((cdb[2] & 0x0F) | (cdb[9] >> 6)) : 0;
  std::vector<std::uint8_t> reply;
  if (format == 0) {
    reply.assign(4 + 2 * 8, 0);
    // The TOC data length excludes its own two bytes: 20 - 2 = 18. The first and last track are
    // both 1.
    reply[1] = static_cast<std::uint8_t>(reply.size() - 2);
    reply[2] = 1;
    reply[3] = 1;
    // Track 1 starts at 0, and the lead-out (0xAA) marks the end of the medium.
    const std::array<std::pair<std::uint8_t, std::uint32_t>, 2> tracks{{{1, 0}, {0xAA, leadOut}}};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      std::span<std::uint8_t> d(reply.data() + 4 + 8 * i, 8);
      d[1] = 0x14;  // data track, digital copy permitted
      d[2] = tracks[i].first;
      PutBe32(d, 4, address(tracks[i].second));
    }
  } else if (format == 1) {
    reply.assign(12, 0);
    // Session summary: 12 bytes, 10 of them after the length field. First and last session are
    // both 1, and the first track of the last session starts at address 0.
    reply[1] = 10;
    reply[2] = 1;
    reply[3] = 1;
    reply[5] = 0x14;
    reply[6] = 1;
    PutBe32(reply, 8, address(0));
  } else {
    return Fail(lun, kSenseInvalidFieldInCdb);
  }
  return Good(Reply(data, reply, Be16(cdb, 7)));
}

// The feature header only: the current profile is CD-ROM while a medium is
// in, none otherwise.
ScsiOutcome ScsiFront::GetConfiguration(std::uint8_t lun, std::span<const std::uint8_t> cdb,
                                        std::span<std::uint8_t> data) {
  const std::array<std::uint8_t, 6> tur{kTestUnitReady};
  // TEST UNIT READY decides the profile. Any failure except a gone device means there is no
  // medium; its sense is discarded, and the command still succeeds with an empty current profile.
  const ScsiOutcome ready = ToDisk(lun, tur, false, {});
  if (ready.status == ScsiOutcome::Status::DeviceGone) return ready;
  sense_[lun] = kSenseGood;
  std::array<std::uint8_t, 8> header{0, 0, 0, 4};
  // The current profile sits in bytes 6 to 7. The data length 4 counts the header bytes after the
  // length field.
  if (ready.status == ScsiOutcome::Status::Good) header[7] = 0x08;
  return Good(Reply(data, header, Be16(cdb, 7)));
}

}  // namespace viduza::platform::sim::usb
