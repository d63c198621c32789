#pragma once
// The SCSI units of USB storage devices as sysfs shows them: for each block
// device of a disk or CD-ROM unit (sdX, srN), its SCSI address, INQUIRY
// texts, medium, partitions, generic SCSI node and the USB device it
// belongs to. Read from a sysfs root given by the caller (/sys, or a test's
// copy of its layout).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::platform::linux_host {

struct SysfsPartition {
  std::string name;  // "sdb1"
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t number = 0;
  std::uint64_t startSector = 0;  // 512-byte sectors
  std::uint64_t sectors = 0;
};

struct SysfsUsbDevice {
  std::string port;  // the USB device's name, its place on the bus ("1-3.2")
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;  // empty when the device has none
};

struct SysfsUnit {
  std::string blockName;  // "sdb", "sr0"
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint64_t diskSequence = 0;  // the kernel's number of this disk, never reused (0: not told)
  std::string scsiAddress;         // "2:0:0:1" (host:channel:target:lun)
  std::uint8_t lun = 0;
  std::uint8_t peripheralType = 0;  // 0 direct access, 5 CD-ROM
  bool removable = false;
  bool readOnly = false;
  std::uint64_t sectors = 0;  // 512-byte sectors of the medium; 0 without one
  // The INQUIRY texts as the kernel keeps them: vendor 8, product 16 and
  // revision 4 characters, trailing blanks kept.
  std::string vendor;
  std::string product;
  std::string revision;
  std::string genericName;  // "sg2"; empty when the unit has no generic node yet
  std::vector<SysfsPartition> partitions;  // by number
  std::optional<SysfsUsbDevice> usb;       // none for a unit not on USB
};

// The unit of one block device (sysRoot/block/NAME); none when it is no SCSI
// disk or CD-ROM unit or cannot be read.
std::optional<SysfsUnit> ReadSysfsUnit(const std::filesystem::path& sysRoot, std::string_view blockName);

// Every SCSI disk and CD-ROM unit under sysRoot/block, USB or not, by name.
std::vector<SysfsUnit> ReadSysfsUnits(const std::filesystem::path& sysRoot);

// "8:17" into major and minor.
bool ParseDeviceNumbers(std::string_view text, std::uint32_t& major, std::uint32_t& minor);

}  // namespace viduza::platform::linux_host
