/*
 * An in-memory USB mass-storage disk for host tests. SparseMedium keeps only the sectors that have
 * been written, MemoryUnit adds the flags reported by INQUIRY and MODE SENSE, and
 * FatMedium/FatUnit fill a medium from a TFAT image. MemoryUsbDisk implements ISimUsbDisk: Execute
 * picks a unit by LUN and dispatches on the CDB opcode. The test hooks change identity, media,
 * write protection or presence. One mutex guards all disk state. A disk starts powered off, so
 * PowerOn must come before Execute can succeed.
 */
#pragma once
// A USB disk for the host's tests: logical units over memory that answer
// INQUIRY, TEST UNIT READY, READ CAPACITY(10), MODE SENSE(6), READ(10) and
// WRITE(10); every other command is recorded and answered "good" when its
// opcode is a vendor one (0xC0 and up), refused otherwise.

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fat/sector_sink.h"
#include "fat/tfat.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::test {

using platform::sim::ScsiReply;
using platform::sim::ScsiRequest;
using platform::sim::SimUnitInfo;
using platform::sim::SimUsbIdentity;

using Sector = std::array<std::uint8_t, 512>;

// A medium of whole sectors; sectors never written read as zeros and cost
// nothing, so units of gigabytes fit.
struct SparseMedium {
  // The size reported to the host; data holds only the sectors that have been written, keyed by
  // LBA.
  std::uint64_t sectors = 0;  // 0 = no medium
  std::map<std::uint64_t, Sector> data;

  // Performs no range check against sectors; Execute checks the range before calling.
  void Read(std::uint64_t lba, std::uint8_t* out) const {
    const auto it = data.find(lba);
    if (it == data.end()) {
      std::memset(out, 0, 512);
    } else {
      std::memcpy(out, it->second.data(), 512);
    }
  }
  // data[lba] creates a zeroed entry when absent, so even an all-zero write stores a sector.
  void Write(std::uint64_t lba, const std::uint8_t* in) { std::memcpy(data[lba].data(), in, 512); }
  // The whole medium as bytes (for small media).
  std::vector<std::uint8_t> Bytes() const {
    // The vector starts zeroed, so unwritten sectors come out as zeros.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(sectors) * 512);
    for (const auto& [lba, sector] : data) std::memcpy(out.data() + lba * 512, sector.data(), 512);
    return out;
  }
};

struct MemoryUnit {
  // Copied into INQUIRY byte 0 and into SimUnitInfo.
  std::uint8_t peripheralType = 0;  // 5 = CD-ROM
  bool removable = true;
  bool writeProtected = false;
  SparseMedium medium;
};

// A medium of `sectors` sectors holding the FAT volume TFAT builds for it
// (unformatted when the size holds none).
inline SparseMedium FatMedium(std::uint32_t sectors, std::uint8_t bootMode = 5) {
  SparseMedium medium;
  medium.sectors = sectors;
  fat::TFAT builder(sectors, sectors, "", bootMode, std::string("SIMDISK"));
  fat::MemorySectorSink sink;
  // A nonzero result counts as success; otherwise the medium keeps its size but holds no data.
  if (builder.BuildImage(sink) != 0) {
    const auto& bytes = sink.Bytes();
    // Stops at the end of the image or of the medium, whichever comes first, and skips all-zero
    // sectors to keep the map sparse. For example, a three-sector image whose middle sector is all
    // zeros stores only LBA 0 and 2.
    for (std::size_t lba = 0; lba * 512 < bytes.size() && lba < sectors; ++lba) {
      const auto* p = bytes.data() + lba * 512;
      if (std::any_of(p, p + 512, [](std::uint8_t b) { return b != 0; })) medium.Write(lba, p);
    }
  }
  return medium;
}

inline MemoryUnit FatUnit(std::uint32_t sectors, std::uint8_t bootMode = 5, bool removable = true) {
  MemoryUnit unit;
  unit.removable = removable;
  unit.medium = FatMedium(sectors, bootMode);
  return unit;
}

inline SimUsbIdentity TestIdentity(std::string serial, std::string revision = "2.00") {
  SimUsbIdentity id;
  id.vendorId = 0x1234;
  id.productId = 0x5678;
  id.manufacturer = "KDC";
  id.product = "Flash Disk";
  id.serial = std::move(serial);
  id.productRevision = std::move(revision);
  return id;
}

class MemoryUsbDisk final : public platform::sim::ISimUsbDisk {
 public:
  // nextIdentity_ starts equal to identity_, so a PowerOn with no SetNextIdentity keeps the same
  // identity.
  MemoryUsbDisk(SimUsbIdentity identity, std::vector<MemoryUnit> units)
      : identity_(std::move(identity)), nextIdentity_(identity_), units_(std::move(units)) {}

  void PowerOn() override {
    std::lock_guard lock(mutex_);
    powered_ = true;
    // The pending identity takes effect only here, which models a device re-enumerating with new
    // descriptors.
    identity_ = nextIdentity_;
    ++powerOns_;
  }
  void PowerOff() override {
    std::lock_guard lock(mutex_);
    powered_ = false;
  }
  bool IsPowered() const override {
    std::lock_guard lock(mutex_);
    return powered_;
  }
  SimUsbIdentity Identity() const override {
    std::lock_guard lock(mutex_);
    return identity_;
  }
  std::vector<SimUnitInfo> Units() const override {
    std::lock_guard lock(mutex_);
    std::vector<SimUnitInfo> out;
    for (const MemoryUnit& unit : units_) {
      SimUnitInfo info;
      info.peripheralType = unit.peripheralType;
      info.removable = unit.removable;
      info.sectors = unit.medium.sectors;
      info.inquiry = Inquiry(unit);
      out.push_back(info);
    }
    return out;
  }

  ScsiReply Execute(const ScsiRequest& request) override {
    std::lock_guard lock(mutex_);
    ScsiReply reply;
    // Once gone, powered_ is false, so every later command also reports deviceGone until PowerOn.
    // These commands are not counted in commands_.
    if (!powered_ || goneAtNextCommand_) {
      goneAtNextCommand_ = false;
      powered_ = false;
      reply.deviceGone = true;
      return reply;
    }
    ++commands_;
    if (request.lun >= units_.size()) {
      reply.sense = platform::sim::kSenseLunNotSupported;
      return reply;
    }
    MemoryUnit& unit = units_[request.lun];
    const std::uint8_t op = request.cdb[0];
    const std::uint64_t sectors = unit.medium.sectors;
    switch (op) {
      // TEST UNIT READY fails only when the unit has no medium.
      case 0x00:
        if (sectors == 0) reply.sense = platform::sim::kSenseMediumNotPresent;
        return reply;
      case 0x12: {
        const auto inquiry = Inquiry(unit);
        // The 36-byte response is truncated to the host's buffer; a longer buffer keeps its
        // remaining bytes.
        std::memcpy(request.data.data(), inquiry.data(), std::min(request.data.size(), inquiry.size()));
        return reply;
      }
      case 0x25: {
        if (sectors == 0) {
          reply.sense = platform::sim::kSenseMediumNotPresent;
          return reply;
        }
        // READ CAPACITY(10) returns the last LBA big-endian, then a block length of 512 (bytes 00
        // 00 02 00). For example, 2048 sectors gives last = 2047, sent as 00 00 07 FF.
        const auto last = static_cast<std::uint32_t>(sectors - 1);
        const std::array<std::uint8_t, 8> answer{static_cast<std::uint8_t>(last >> 24),
                                                 static_cast<std::uint8_t>(last >> 16),
                                                 static_cast<std::uint8_t>(last >> 8),
                                                 static_cast<std::uint8_t>(last),
                                                 0, 0, 2, 0};
        std::memcpy(request.data.data(), answer.data(), std::min(request.data.size(), answer.size()));
        return reply;
      }
      case 0x1A:
        // Writes a MODE SENSE(6) header with mode data length 3; bit 7 of byte 2 is the
        // write-protect flag. Buffers shorter than 4 bytes are left untouched, and the reply is
        // still good.
        if (request.data.size() >= 4) {
          std::memset(request.data.data(), 0, request.data.size());
          request.data[0] = 3;
          request.data[2] = unit.writeProtected ? 0x80 : 0x00;
        }
        return reply;
      case 0x28:
      case 0x2A: {
        if (sectors == 0) {
          reply.sense = platform::sim::kSenseMediumNotPresent;
          return reply;
        }
        // READ(10)/WRITE(10) carry the LBA in bytes 2–5 and the block count in bytes 7–8, both
        // big-endian. For example, cdb[2..5] = 00 00 01 00 and cdb[7..8] = 00 08 give lba 256 and
        // count 8, which needs 4096 bytes of data and at least 264 sectors.
        const std::uint64_t lba = std::uint64_t{request.cdb[2]} << 24 | std::uint64_t{request.cdb[3]} << 16 |
                                  std::uint64_t{request.cdb[4]} << 8 | request.cdb[5];
        const std::uint64_t count = std::uint64_t{request.cdb[7]} << 8 | request.cdb[8];
        // The range check runs before the write-protect check, so an out-of-range write to a
        // protected unit reports out of range. A count of 0 with empty data passes and transfers
        // nothing.
        if (lba + count > sectors || request.data.size() != count * 512) {
          reply.sense = platform::sim::kSenseLbaOutOfRange;
          return reply;
        }
        if (op == 0x2A && unit.writeProtected) {
          reply.sense = platform::sim::kSenseWriteProtected;
          return reply;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
          std::uint8_t* buffer = request.data.data() + i * 512;
          if (op == 0x28) {
            unit.medium.Read(lba + i, buffer);
          } else {
            unit.medium.Write(lba + i, buffer);
          }
        }
        // Counts write commands, not sectors.
        if (op == 0x2A) ++writes_;
        return reply;
      }
      default:
        // Every opcode not handled above is recorded here, including those refused below.
        lastVendorCdb_ = request.cdb;
        lastVendorLun_ = request.lun;
        if (op < 0xC0) reply.sense = platform::sim::kSenseInvalidOpcode;
        return reply;
    }
  }

  void SetMediaChangeListener(MediaChangeListener listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

  // --- for tests --------------------------------------------------------
  // The identity the disk takes at its next power-on.
  void SetNextIdentity(SimUsbIdentity identity) {
    std::lock_guard lock(mutex_);
    nextIdentity_ = std::move(identity);
  }
  // Overrides only the INQUIRY revision field; an empty string falls back to the identity's
  // productRevision.
  void SetInquiryRevision(std::string revision) {
    std::lock_guard lock(mutex_);
    inquiryRevision_ = std::move(revision);
  }
  // The next command finds the disk gone (as if pulled at that moment).
  void GoneAtNextCommand() {
    std::lock_guard lock(mutex_);
    goneAtNextCommand_ = true;
  }
  // Replaces a unit's medium and raises a media change, as the firmware
  // does on a zone switch.
  void ReplaceMedium(std::uint8_t lun, SparseMedium medium) {
    // The listener is copied under the lock and called after the lock is released. std::mutex is
    // not recursive, so a listener that calls back into the disk would otherwise deadlock.
    MediaChangeListener listener;
    {
      std::lock_guard lock(mutex_);
      units_[lun].medium = std::move(medium);
      listener = listener_;
    }
    if (listener) listener(lun);
  }
  // Returns a copy, so tests can inspect it while the disk keeps running.
  SparseMedium Medium(std::uint8_t lun) const {
    std::lock_guard lock(mutex_);
    return units_[lun].medium;
  }
  // Counts WRITE(10) commands that passed every check.
  int Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void SetWriteProtected(std::uint8_t lun, bool on) {
    std::lock_guard lock(mutex_);
    units_[lun].writeProtected = on;
  }
  // All zeros until the first unhandled command arrives.
  std::array<std::uint8_t, 16> LastVendorCdb() const {
    std::lock_guard lock(mutex_);
    return lastVendorCdb_;
  }
  std::uint8_t LastVendorLun() const {
    std::lock_guard lock(mutex_);
    return lastVendorLun_;
  }
  int PowerOns() const {
    std::lock_guard lock(mutex_);
    return powerOns_;
  }
  bool HasListener() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(listener_);
  }

 private:
  // Builds a standard 36-byte INQUIRY response. Byte 1 bit 7 marks the unit removable, byte 2 is
  // version 2, and byte 4 is the additional length (36 − 5 = 31). Text fields are space-padded and
  // truncated to 8, 16 and 4 bytes. It reads identity_, so an identity change shows only after
  // PowerOn.
  std::array<std::uint8_t, 36> Inquiry(const MemoryUnit& unit) const {
    std::array<std::uint8_t, 36> inquiry{};
    inquiry[0] = unit.peripheralType;
    inquiry[1] = unit.removable ? 0x80 : 0x00;
    inquiry[2] = 0x02;
    inquiry[4] = 31;
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
      for (std::size_t i = 0; i < width; ++i) {
        inquiry[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
      }
    };
    put(8, 8, identity_.manufacturer);
    put(16, 16, identity_.product);
    put(32, 4, inquiryRevision_.empty() ? identity_.productRevision : inquiryRevision_);
    return inquiry;
  }

  // Mutable so the const getters can lock it; it also covers units_, so Execute and the test hooks
  // never overlap.
  mutable std::mutex mutex_;
  SimUsbIdentity identity_;
  SimUsbIdentity nextIdentity_;
  std::vector<MemoryUnit> units_;
  std::string inquiryRevision_;
  bool powered_ = false;
  bool goneAtNextCommand_ = false;
  int powerOns_ = 0;
  int commands_ = 0;
  int writes_ = 0;
  std::array<std::uint8_t, 16> lastVendorCdb_{};
  // 0xFF marks that no unhandled command has been seen yet.
  std::uint8_t lastVendorLun_ = 0xFF;
  MediaChangeListener listener_;
};

}  // namespace viduza::test
