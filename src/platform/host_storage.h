#pragma once
// Storage devices as the host shows them: the device interfaces of the disk
// and CD-ROM classes, the volumes by drive letter, opening either as a device
// for pass-through, and the two storage queries the tool makes (the storage
// device number and the device descriptor).
//
// Names are those of the system:
// - a device interface path, as enumeration gives it, such as
//   "\\?\usbstor#disk&ven_kdc&prod_flash_disk&rev_2.00#0123456789abcdef&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
//   (the instance text between the second and the third "#" ends with "&"
//   and the logical unit number);
// - a volume name, "\\.\" + drive letter + ":".
// A path of a device that is no longer present cannot be opened or queried.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_handle.h"
#include "platform/host_errors.h"

namespace viduza::platform {

// Device interface classes, enumerated in this order by device discovery.
enum class DeviceInterfaceClass : std::uint8_t {
  Disk,   // {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
  CdRom,  // {53F56308-B6BF-11D0-94F2-00A0C91EFB8B}
};

// Flag of an interface that is active (SPINT_ACTIVE).
inline constexpr std::uint32_t kInterfaceActive = 1;

struct DeviceInterfaceInfo {
  std::string devicePath;
  std::uint32_t flags = kInterfaceActive;
};

// Storage device types of the device number query.
inline constexpr std::uint32_t kFileDeviceCdRom = 0x02;
inline constexpr std::uint32_t kFileDeviceDisk = 0x07;

// The answer of the storage device number query.
struct StorageDeviceNumber {
  std::uint32_t deviceType = 0;       // kFileDeviceDisk or kFileDeviceCdRom
  std::uint32_t deviceNumber = 0;     // the same for a volume and the device it lives on
  std::uint32_t partitionNumber = 0;  // 0 for a whole device
};

// Bus type of the device descriptor for USB.
inline constexpr std::uint8_t kBusTypeUsb = 7;

// The standard device descriptor of the storage property query: the SCSI
// peripheral type and the INQUIRY texts, trailing blanks kept as the device
// gives them.
struct StorageDeviceDescriptor {
  std::uint8_t deviceType = 0;  // SCSI peripheral type: 0 direct access, 5 CD-ROM
  bool removableMedia = false;
  std::uint8_t busType = 0;
  std::string vendorId;
  std::string productId;
  std::string productRevision;  // such as "2.00"
  std::string serialNumber;
};

// What opening a device asks for.
enum class DeviceAccess : std::uint8_t {
  None,       // queries only; pass-through is refused (access denied)
  ReadWrite,  // queries and pass-through
};

class IHostStorage {
 public:
  virtual ~IHostStorage() = default;

  // The active device interfaces of a class, in the system's enumeration
  // order, of devices present now.
  virtual std::vector<DeviceInterfaceInfo> EnumerateDeviceInterfaces(DeviceInterfaceClass cls) const = 0;

  // The drives present: bit 0 = A:, bit 2 = C:, bit 4 = E: ...
  virtual std::uint32_t LogicalDrives() const = 0;

  // Opens a device interface path or a volume name. On failure returns null
  // and sets error (kErrorFileNotFound for a path or volume not present).
  // The handle's pass-through reaches the logical unit of the device or
  // volume opened, whatever unit the request names. Once the device is
  // gone, every call on the handle fails with kErrorDeviceNotConnected.
  virtual DeviceHandle OpenDevice(std::string_view path, DeviceAccess access, HostError& error) = 0;

  // The storage device number of a device interface path or a volume name.
  virtual HostError GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) const = 0;

  // The standard device descriptor of a device interface path or a volume.
  virtual HostError QueryDeviceDescriptor(std::string_view path, StorageDeviceDescriptor& descriptor) const = 0;
};

}  // namespace viduza::platform
