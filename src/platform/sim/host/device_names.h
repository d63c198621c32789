#pragma once
// How the simulated host names a USB storage unit, in the forms the system
// gives them: the enumerator key ("Disk&Ven_KDC&Prod_Flash_Disk&Rev_2.00"),
// the instance identifier ("0123456789ABCDEF&0"), the device interface path
// and the mounted-device value of its volume.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_storage.h"
#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim {

inline constexpr std::string_view kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kCdRomInterfaceGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kVolumeInterfaceGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

// The INQUIRY texts of a unit: vendor (bytes 8..15), product (16..31) and
// revision (32..35), as the device gives them.
struct InquiryTexts {
  std::string vendor;
  std::string product;
  std::string revision;
};
InquiryTexts ReadInquiryTexts(const std::array<std::uint8_t, 36>& inquiry);

// A text as it appears inside a device identifier: trailing blanks dropped,
// other blanks and characters outside the printable range made "_".
std::string DeviceIdText(std::string_view text);

// The interface class of a unit by its peripheral type (5 = CD-ROM).
DeviceInterfaceClass UnitClass(const SimUnitInfo& unit);

// "Disk&Ven_<vendor>&Prod_<product>&Rev_<revision>", or "CdRom&..." for a
// CD-ROM unit. The revision is the INQUIRY one, or fallbackRevision when the
// unit's INQUIRY data carries none.
std::string EnumeratorKeyName(const SimUnitInfo& unit, std::string_view fallbackRevision);

// Whether a USB serial number can serve as the device's instance text:
// not empty, printable characters without blanks and commas.
bool IsUsableSerial(std::string_view serial);

// The instance identifier of logical unit lun: base + "&" + lun.
std::string InstanceId(std::string_view base, std::uint8_t lun);

// The instance text the system makes up for a disk whose serial number it
// cannot use, from the port it sits in ("6&1a2b3c4d&0").
std::string PortInstanceBase(std::size_t port);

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

// 32-bit FNV-1a of a text, upper-cased first.
std::uint32_t HashNoCase(std::string_view text);

}  // namespace viduza::platform::sim
