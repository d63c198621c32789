#pragma once
// A USB mass-storage disk as the simulated host sees it: its USB identity,
// its logical units and one SCSI command at a time. The simulated KDC3150
// disk (SimDisk) implements it; tests may plug simpler disks.
//
// Thread safety: Execute may be called from several threads at once (the
// port's worker and the host's file system); implementations serialise
// commands internally, as a real disk does.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace viduza::platform::sim {

// Fixed-format sense data, reduced to the three fields the tool folds.
struct ScsiSense {
  std::uint8_t key = 0;   // 0 = no sense (good)
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool ok() const { return key == 0 && asc == 0 && ascq == 0; }
};

// Common sense values.
inline constexpr ScsiSense kSenseGood{};
inline constexpr ScsiSense kSenseInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr ScsiSense kSenseInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr ScsiSense kSenseLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr ScsiSense kSenseLunNotSupported{0x05, 0x25, 0x00};
inline constexpr ScsiSense kSenseWriteProtected{0x07, 0x27, 0x00};
inline constexpr ScsiSense kSenseMediumNotPresent{0x02, 0x3A, 0x00};
inline constexpr ScsiSense kSenseMediumChanged{0x06, 0x28, 0x00};
inline constexpr ScsiSense kSenseUnrecoveredReadError{0x03, 0x11, 0x00};
inline constexpr ScsiSense kSenseWriteFault{0x03, 0x03, 0x00};
inline constexpr ScsiSense kSenseEraseFailure{0x03, 0x51, 0x00};
inline constexpr ScsiSense kSenseCommandSequenceError{0x05, 0x2C, 0x00};
inline constexpr ScsiSense kSenseReadProtected{0x07, 0x27, 0x02};  // data protect, access denied

struct ScsiRequest {
  std::array<std::uint8_t, 16> cdb{};
  std::uint8_t lun = 0;
  bool dataIn = true;                 // direction of the data phase
  std::span<std::uint8_t> data;       // the transfer buffer, data.size() = transfer length
  std::uint32_t timeoutSeconds = 0;
};

struct ScsiReply {
  // The disk is gone (unplugged, or unplugged by fault injection at this
  // command): the host fails the call with the system error of a pulled disk.
  bool deviceGone = false;
  // The command took longer than its time-out: the host fails the call with
  // the system error of a timed-out request.
  bool timedOut = false;
  ScsiSense sense;
};

// One logical unit as the host enumerates it after power-on.
struct SimUnitInfo {
  std::uint8_t peripheralType = 0;  // 0 direct access, 5 CD-ROM
  bool removable = true;
  std::uint64_t sectors = 0;        // capacity in 512-byte sectors (0 = no medium)
  std::array<std::uint8_t, 36> inquiry{};
};

// What the disk says about itself on the bus after power-on.
struct SimUsbIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string productRevision;  // "2.00" or "2.10"
};

class ISimUsbDisk {
 public:
  virtual ~ISimUsbDisk() = default;

  // Plugging in powers the disk on (the firmware reads its system area and
  // decides how it presents itself); pulling it powers it off.
  virtual void PowerOn() = 0;
  virtual void PowerOff() = 0;
  virtual bool IsPowered() const = 0;

  // Valid while powered; fixed until the next power-on.
  virtual SimUsbIdentity Identity() const = 0;
  virtual std::vector<SimUnitInfo> Units() const = 0;

  // One SCSI command (standard or vendor) addressed to `request.lun`.
  virtual ScsiReply Execute(const ScsiRequest& request) = 0;

  // Called (on the thread of the command that caused it) whenever the
  // medium of a present unit changes: a new configuration table, a zone
  // switch, a private zone shown or hidden. The host re-reads the volume.
  using MediaChangeListener = std::function<void(std::uint8_t lun)>;
  virtual void SetMediaChangeListener(MediaChangeListener listener) = 0;
};

}  // namespace viduza::platform::sim
