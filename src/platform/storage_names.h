#pragma once
// How the system names a USB storage unit and the volume on it: the
// enumerator key ("Disk&Ven_KDC&Prod_Flash_Disk&Rev_2.00"), the instance
// identifier ("0123456789ABCDEF&0"), the device interface path, the prefix
// of its children and the mounted-device value of its volume. Every back end
// that shows USB disks to the core names them this way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_storage.h"

namespace viduza::platform {

inline constexpr std::string_view kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kCdRomInterfaceGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kVolumeInterfaceGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

// A text as it appears inside a device identifier: trailing blanks dropped,
// other blanks and characters outside the printable range made "_".
std::string DeviceIdText(std::string_view text);

// "Disk&Ven_<vendor>&Prod_<product>&Rev_<revision>", or "CdRom&..." for a
// CD-ROM unit, from the unit's INQUIRY texts.
std::string EnumeratorKeyName(DeviceInterfaceClass cls, std::string_view vendor, std::string_view product,
                              std::string_view revision);

// Whether a USB serial number can serve as the device's instance text:
// not empty, printable characters without blanks and commas.
bool IsUsableSerial(std::string_view serial);

// The instance identifier of logical unit lun: base + "&" + lun.
std::string InstanceId(std::string_view base, std::uint8_t lun);

// The instance text the system makes up for a disk whose serial number it
// cannot use, from the port it sits in ("6&1a2b3c4d&0"); `port` is any text
// that names the port.
std::string PortInstanceBase(std::string_view port);

// "\\?\usbstor#<key>#<instance>#<class guid>", in lower case as the system
// lists interface paths.
std::string DeviceInterfacePath(std::string_view keyName, std::string_view instanceId, DeviceInterfaceClass cls);

// The prefix the system gives the children of a USB storage unit
// ("7&1a2b3c4d&0"), the same every time the unit comes back.
std::string ParentIdPrefix(std::string_view keyName, std::string_view instanceId);

// UTF-16 little-endian bytes of an ASCII text (no terminator).
std::vector<std::uint8_t> Utf16Le(std::string_view ascii);

// The mounted-device values of a unit's volume:
// - removable medium: "\??\STORAGE#RemovableMedia#<prefix>&RM#<volume guid>";
// - CD-ROM: "\??\USBSTOR#<key>#<instance>#<cd-rom guid>";
// - fixed disk: the disk signature (4 bytes) and the partition's byte offset
//   (8 bytes), little-endian, as the system keeps them for hard disks.
std::vector<std::uint8_t> RemovableVolumeId(std::string_view parentIdPrefix);
std::vector<std::uint8_t> CdRomVolumeId(std::string_view keyName, std::string_view instanceId);
std::vector<std::uint8_t> FixedVolumeId(std::uint32_t diskSignature, std::uint64_t partitionOffsetBytes);

// The fixed-disk value of a unit from its sector 0: the disk signature and
// the byte offset of its first partition (0 when the sector holds a boot
// sector or no partition table).
std::vector<std::uint8_t> FixedVolumeIdOfSector0(const std::vector<std::uint8_t>& sector0);

// 32-bit FNV-1a of a text, upper-cased first.
std::uint32_t HashNoCase(std::string_view text);

}  // namespace viduza::platform
