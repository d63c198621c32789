#pragma once
// TUsbDevice: one disk known to the disk API component, with its identity,
// its drive letters and a command channel to its firmware that works on an
// ordinary mounted disk. Commands are 512-byte command sectors that the
// firmware recognises by their signature; they travel either through the
// command file "~disk~" in the root of the disk's working drive (a writable
// volume) or, when there is none or the file cannot be made, directly on the
// volume by the pass-through commands 0xCA (to the firmware) and 0xC8 (from
// it). Every command but 'A', 'B' and 'I' is scrambled with the key of the
// status answer read right before it.
//
// Not thread-safe on its own: the component serialises its use.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace viduza::usbdiskapi {

inline constexpr std::size_t kLogicalUnitArea = 38;  // three 7-byte unit slots and 17 further bytes
inline constexpr std::size_t kUnitSlotBytes = 7;
inline constexpr std::size_t kUnitSlotDrive = 4;      // the unit's drive text within its slot
inline constexpr std::uint32_t kMaxZoneSectors = 128;  // per zone read or write
inline constexpr std::uint8_t kZoneSelectorZone0 = 0;
inline constexpr std::uint8_t kZoneSelectorPrivate = 3;

class TUsbDevice {
 public:
  TUsbDevice(platform::IHost& host, std::string deviceId);
  ~TUsbDevice();  // closes the channel
  TUsbDevice(const TUsbDevice&) = delete;
  TUsbDevice& operator=(const TUsbDevice&) = delete;

  // --- Identity and drives ---------------------------------------------------
  const std::string& DeviceId() const { return deviceId_; }
  // The drive texts of all the disk's volumes, joined ("E:F:").
  const std::string& DriveList() const { return driveList_; }
  void AddDrive(std::string_view drive);
  // The volume that carries the command file; empty = pass-through only.
  const std::string& WorkingDrive() const { return workingDrive_; }
  void SetWorkingDrive(std::string drive);
  // Commands go by pass-through on the volume even when a working drive
  // could carry the command file.
  void SetDirectChannel(bool direct) { directChannel_ = direct; }
  // Three 7-byte slots, the drive text of unit n (NUL-terminated) at 7n + 4.
  std::array<std::uint8_t, kLogicalUnitArea>& LogicalUnits() { return logicalUnits_; }
  const std::array<std::uint8_t, kLogicalUnitArea>& LogicalUnits() const { return logicalUnits_; }
  void SetUnitDrive(int unit, std::string_view drive);
  // The drive letter of a unit, 0 for none.
  char UnitLetter(int unit) const;

  // --- The channel -------------------------------------------------------------
  // Opens the channel if it is closed and announces scrambled commands ('A').
  bool OpenChannel(std::string_view workingDrive);
  void CloseChannel();
  // 'B': the status answer with the key of the next command.
  bool QueryStatus();
  // 'C': sub-command '0' swaps the volume between the public and the private
  // zone, '1' shows (flag set) or hides the hidden zone, '2' checks the
  // password. Sub-commands '0' and '1' close the channel.
  bool ZoneCommand(char subCommand, bool flag, const char* password);
  // 'D': the read and write protection of zone 0..2.
  bool SetZoneProtect(std::uint8_t zone, bool readProtect, bool writeProtect, bool reopen);
  // 'E' / 'F': count (at most 128) sectors of a zone from a sector number; a
  // null password sends the command without one.
  bool ReadZoneSectors(std::uint8_t zoneSelector, std::uint32_t sector, std::uint32_t count,
                       std::span<std::uint8_t> buffer, const char* password);
  bool WriteZoneSectors(std::uint8_t zoneSelector, std::uint32_t sector, std::uint32_t count,
                        std::span<const std::uint8_t> buffer, const char* password);
  // 'G': information sector `index`; sector 0 (the configuration table) is
  // read once and kept.
  bool ReadInfoSector(std::uint32_t index, std::span<std::uint8_t, 512> buffer);
  // 'I': the end of a CD-ROM update.
  bool FinishCdromUpdate();
  // One transfer on the open channel.
  bool ChannelRead(std::span<std::uint8_t> buffer);
  bool ChannelWrite(std::span<const std::uint8_t> buffer);

  // --- State, for the component and tests --------------------------------------
  bool ChannelOpen() const { return file_ != nullptr || volume_ != nullptr; }
  bool DirectMode() const { return directMode_; }
  bool InfoCached() const { return infoCached_; }
  const std::array<std::uint8_t, 4>& CommandKey() const { return commandKey_; }

 private:
  bool SendCommand(std::array<std::uint8_t, 512>& sector, bool scrambleFields);
  bool ZoneTransfer(char letter, std::uint8_t zoneSelector, std::uint32_t sector, std::uint32_t count,
                    std::span<std::uint8_t> buffer, const char* password);

  platform::IHost& host_;
  // The channel: the command file, or the volume for pass-through.
  std::unique_ptr<platform::IHostFile> file_;
  platform::DeviceHandle volume_;
  bool directMode_ = false;
  bool directChannel_ = false;
  std::array<std::uint8_t, 4> commandKey_{};
  std::string deviceId_;
  std::string workingDrive_;
  std::array<std::uint8_t, kLogicalUnitArea> logicalUnits_{};
  std::string driveList_;
  bool infoCached_ = false;
  bool scramble_ = true;  // set at creation and with every working drive; never cleared
  std::array<std::uint8_t, 512> configTable_{};
};

}  // namespace viduza::usbdiskapi
