/*
 * Finds which USB disk of the controller family owns a drive by reading the registry. MapDrive
 * picks the route from the OS family: family 4 walks the Config Manager entries under DynData. The
 * others read the drive's MountedDevices value and turn its UTF-16 text into bytes. They then
 * either follow a STORAGE child back to its USBSTOR instance through ParentIdPrefix, or read the
 * USBSTOR identifier straight from the text. Every route keeps only product revisions 2.0x or 2.1x
 * and takes the logical unit from the identifier's last character.
 */
#include "usbdiskapi/drive_mapping.h"

#include <vector>

namespace viduza::usbdiskapi {
namespace {

using platform::RegistryRoot;
using platform::RegistryValue;

constexpr std::string_view kMountedDevicesKey = "\\SYSTEM\\MountedDevices";
constexpr std::string_view kUsbstorKey = "\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
constexpr std::string_view kConfigManagerKey = "\\Config Manager\\Enum";
constexpr std::size_t kMountedValueBytes = 256;
constexpr std::size_t kMountedTextChars = 128;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The controller family reports product revision 2.0x or 2.1x.
bool FamilyRevision(std::string_view text, std::string_view tag) {
  // The tag must be followed directly by the revision: "Rev_2.05" passes, while "Rev_3.00" or a
  // bare "2.0" does not.
  return Contains(text, std::string(tag) + "2.0") || Contains(text, std::string(tag) + "2.1");
}

// Cuts the text before the last `c` (unchanged when there is none).
std::string_view Before(std::string_view text, char c) {
  const std::size_t at = text.rfind(c);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// What follows the last `c` (the whole text when there is none).
std::string_view After(std::string_view text, char c) {
  const std::size_t at = text.rfind(c);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The decimal value of the last character; nothing when it is no digit.
std::optional<int> UnitOf(std::string_view text) {
  // Only one digit is read, so an identifier ending in "12" gives unit 2.
  if (text.empty() || text.back() < '0' || text.back() > '9') return std::nullopt;
  return text.back() - '0';
}

// The mounted-device value as bytes: every second byte of the UTF-16 text.
std::string MountedText(const RegistryValue& value) {
  std::string text;
  const std::size_t bytes = std::min(value.data.size(), kMountedValueBytes);
  // Only the low byte of each UTF-16 unit is kept, and the first zero low byte ends the text. At
  // most 256 bytes, and so at most 128 characters, are read.
  for (std::size_t i = 0; i < bytes && text.size() < kMountedTextChars; i += 2) {
    if (value.data[i] == 0) break;
    text.push_back(static_cast<char>(value.data[i]));
  }
  return text;
}

std::optional<MappedDrive> FromStorageChild(const platform::IHostRegistry& registry, std::string_view mounted) {
  // Strips the last '#' part, then the last '&' part, then everything up to the remaining last
  // '#'. For example, "a#b#p&q&r#g" becomes "a#b#p&q&r", then "a#b#p&q", then "p&q", the value
  // compared with ParentIdPrefix.
  const std::string_view prefix = After(Before(Before(mounted, '#'), '&'), '#');
  std::vector<std::string> kinds;
  if (registry.EnumerateSubkeys(RegistryRoot::LocalMachine, kUsbstorKey, kinds) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  for (const std::string& kind : kinds) {
    if (!Contains(kind, "Disk") || !FamilyRevision(kind, "Rev_")) continue;
    const std::string kindKey = std::string(kUsbstorKey) + "\\" + kind;
    std::vector<std::string> instances;
    if (registry.EnumerateSubkeys(RegistryRoot::LocalMachine, kindKey, instances) != platform::kErrorSuccess) continue;
    for (const std::string& instance : instances) {
      RegistryValue value;
      if (registry.ReadValue(RegistryRoot::LocalMachine, kindKey + "\\" + instance, "ParentIdPrefix", value) !=
              platform::kErrorSuccess ||
          value.Text() != prefix) {
        continue;
      }
      const std::optional<int> unit = UnitOf(instance);
      // The first instance whose prefix matches decides. A matching one without a trailing digit
      // ends the search with nothing rather than trying further instances.
      if (!unit) return std::nullopt;
      // The device identifier is the instance name without its last '&' part.
      return MappedDrive{std::string(Before(instance, '&')), *unit};
    }
  }
  return std::nullopt;
}

std::optional<MappedDrive> FromUsbStorage(std::string_view mounted) {
  // E.g. "x#Disk&Rev_2.00#S1&0#g" gives instance "x#Disk&Rev_2.00#S1&0", unit 0 and, below,
  // identifier "S1".
  const std::string_view instance = Before(mounted, '#');
  const std::optional<int> unit = UnitOf(instance);
  if (!unit) return std::nullopt;
  return MappedDrive{std::string(After(Before(instance, '&'), '#')), *unit};
}

std::optional<MappedDrive> FromConfigManager(const platform::IHostRegistry& registry, std::string_view drive) {
  std::vector<std::string> entries;
  if (registry.EnumerateSubkeys(RegistryRoot::DynData, kConfigManagerKey, entries) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  for (const std::string& entry : entries) {
    RegistryValue hardware;
    if (registry.ReadValue(RegistryRoot::DynData, std::string(kConfigManagerKey) + "\\" + entry, "HardWareKey",
                           hardware) != platform::kErrorSuccess) {
      continue;
    }
    const std::string key = hardware.Text();
    if (!Contains(key, "SCSI") || !Contains(key, "USBSTOR") || !FamilyRevision(key, "REV_")) continue;
    RegistryValue letter;
    if (registry.ReadValue(RegistryRoot::LocalMachine, "\\Enum\\" + key, "CurrentDriveLetterAssignment", letter) !=
            platform::kErrorSuccess) {
      continue;
    }
    const std::string assigned = letter.Text();
    // The assigned letter only has to occur somewhere in the drive text, so "F" matches "F:".
    if (assigned.empty() || !Contains(drive, assigned)) continue;
    const std::optional<int> unit = UnitOf(key);
    if (!unit) return std::nullopt;
    // The identifier is the text between the last two '&' of the hardware key; the unit is the
    // key's last character.
    return MappedDrive{std::string(After(Before(key, '&'), '&')), *unit};
  }
  return std::nullopt;
}

}  // namespace

int OsFamilyOf(std::uint32_t majorVersion) {
  // E.g. 4 gives 4, 5 gives 5, and 6 or 10 give 6.
  if (majorVersion < 5) return 4;
  return majorVersion == 5 ? 5 : 6;
}

std::optional<MappedDrive> MapDrive(const platform::IHostRegistry& registry, int osFamily, std::string_view drive) {
  // Only family 4 uses the DynData route; every other value reads MountedDevices.
  if (osFamily == 4) return FromConfigManager(registry, drive);
  RegistryValue value;
  if (registry.ReadValue(RegistryRoot::LocalMachine, kMountedDevicesKey, "\\DosDevices\\" + std::string(drive), value) !=
      platform::kErrorSuccess) {
    return std::nullopt;
  }
  const std::string mounted = MountedText(value);
  // A STORAGE text is tested first, so it never reaches the direct USBSTOR reading even when it
  // carries a revision tag.
  if (Contains(mounted, "STORAGE")) return FromStorageChild(registry, mounted);
  if (FamilyRevision(mounted, "Rev_")) return FromUsbStorage(mounted);
  return std::nullopt;
}

}  // namespace viduza::usbdiskapi
