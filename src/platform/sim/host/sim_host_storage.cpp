// The storage side of the simulated host: device discovery, opening devices
// and volumes, the storage queries, and the registry entries of mounted
// devices.
#include <algorithm>

#include "platform/host_path.h"
#include "platform/sim/host/device_names.h"
#include "platform/sim/host/device_presence.h"
#include "platform/sim/host/host_device_handle.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/unit_io.h"

namespace viduza::platform::sim {
namespace {

// The system's own hard disk, on the IDE bus.
constexpr std::string_view kSystemDiskPath =
    "\\\\?\\ide#diskhd500g_________________________________1.00____#5&2f1c3a7b&0&0.0.0#"
    "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
// C: is always in LogicalDrives and is matched in FindTarget before any plugged unit, so a unit
// can never claim it.
constexpr char kSystemDrive = 'C';

// The drive letter of a volume name ("\\.\E:"), or 0.
char VolumeNameLetter(std::string_view path) {
  // Only exactly six characters are accepted: "\\.\E:" or "\\?\E:". For example, "\\.\e:" gives
  // 'E'. "\\.\1:" gives 0, and so does "\\.\E:\", which is seven characters long.
  if (path.size() != 6 || path[0] != '\\' || path[1] != '\\' || (path[2] != '.' && path[2] != '?') ||
      path[3] != '\\' || path[5] != ':') {
    return 0;
  }
  const char letter = ToUpperAscii(path.substr(4, 1))[0];
  return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

// Strips leading and trailing backslashes, then upper-cases. For example,
// "\System\MountedDevices\" becomes "SYSTEM\MOUNTEDDEVICES", so the key constants below match
// regardless of case or edge slashes.
std::string Upper(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return ToUpperAscii(key);
}

// These constants are written in upper case because keys and value names are compared only after
// ToUpperAscii.
constexpr std::string_view kMountedDevicesKey = "SYSTEM\\MOUNTEDDEVICES";
constexpr std::string_view kUsbstorKey = "SYSTEM\\CURRENTCONTROLSET\\ENUM\\USBSTOR";
constexpr std::string_view kParentIdPrefixValue = "PARENTIDPREFIX";
constexpr std::string_view kDosDevicesPrefix = "\\DOSDEVICES\\";

}  // namespace

// A copy of one unit's facts taken under mutex_, so callers can use it after the lock is released.
// The io pointer keeps the unit's I/O object alive even if the disk is pulled meanwhile.
struct SimHost::Target {
  bool systemDisk = false;
  bool volume = false;
  DeviceInterfaceClass cls = DeviceInterfaceClass::Disk;
  std::uint32_t deviceNumber = 0;
  SimUnitInfo info;
  SimUsbIdentity identity;
  std::shared_ptr<UnitIo> io;
};

// The system disk is checked first, without the lock: "\\.\C:" counts as its volume and the IDE
// path as the whole disk. Otherwise a volume name matches a unit by letter, and a device path
// matches case-insensitively. The first match in port order wins, and false means nothing matches.
bool SimHost::FindTarget(std::string_view path, Target& target) const {
  const char letter = VolumeNameLetter(path);
  if (letter == kSystemDrive || EqualsNoCase(path, kSystemDiskPath)) {
    target = Target{};
    target.systemDisk = true;
    target.volume = letter != 0;
    return true;
  }
  std::lock_guard lock(mutex_);
  for (const std::optional<Device>& device : ports_) {
    if (!device) continue;
    for (const Unit& unit : device->units) {
      const bool byPath = letter == 0 && EqualsNoCase(path, unit.devicePath);
      const bool byVolume = letter != 0 && unit.letter == letter;
      if (!byPath && !byVolume) continue;
      target.systemDisk = false;
      target.volume = byVolume;
      target.cls = unit.cls;
      target.deviceNumber = unit.deviceNumber;
      target.info = unit.info;
      target.identity = device->identity;
      target.io = unit.io;
      return true;
    }
  }
  return false;
}

std::vector<DeviceInterfaceInfo> SimHost::EnumerateDeviceInterfaces(DeviceInterfaceClass cls) const {
  std::vector<DeviceInterfaceInfo> out;
  if (cls == DeviceInterfaceClass::Disk) out.push_back({std::string(kSystemDiskPath), kInterfaceActive});
  std::lock_guard lock(mutex_);
  // Devices in the order they arrived, units in unit order.
  std::vector<const Device*> devices;
  for (const std::optional<Device>& device : ports_) {
    if (device) devices.push_back(&*device);
  }
  // ports_ is in port order, so devices are sorted by id, which is plug order. A disk in port 5
  // plugged before one in port 2 is therefore listed first. The system disk always leads for the
  // Disk class.
  std::sort(devices.begin(), devices.end(), [](const Device* a, const Device* b) { return a->id < b->id; });
  for (const Device* device : devices) {
    for (const Unit& unit : device->units) {
      if (unit.cls == cls) out.push_back({unit.devicePath, kInterfaceActive});
    }
  }
  return out;
}

// One bit per letter, with A as bit 0. C alone gives 0x4, and a unit with letter E adds bit 4,
// giving 0x14.
std::uint32_t SimHost::LogicalDrives() const {
  std::uint32_t mask = 1u << (kSystemDrive - 'A');
  std::lock_guard lock(mutex_);
  for (const std::optional<Device>& device : ports_) {
    if (!device) continue;
    for (const Unit& unit : device->units) {
      if (unit.letter != 0) mask |= 1u << static_cast<unsigned>(unit.letter - 'A');
    }
  }
  return mask;
}

DeviceHandle SimHost::OpenDevice(std::string_view path, DeviceAccess access, HostError& error) {
  Target target;
  if (!FindTarget(path, target)) {
    error = kErrorFileNotFound;
    return nullptr;
  }
  error = kErrorSuccess;
  // The system disk has no UnitIo, so it gets a different handle type, yet the open itself reports
  // success.
  if (target.systemDisk) return std::make_shared<RefusingDeviceHandle>();
  return std::make_shared<HostDeviceHandle>(target.io, access);
}

HostError SimHost::GetDeviceNumber(std::string_view path, StorageDeviceNumber& number) const {
  Target target;
  if (!FindTarget(path, target)) return kErrorFileNotFound;
  number = StorageDeviceNumber{};
  if (target.systemDisk) {
    number.deviceType = kFileDeviceDisk;
    number.deviceNumber = 0;
    number.partitionNumber = target.volume ? 1 : 0;
    return kErrorSuccess;
  }
  // For example, a removable disk unit opened as "\\.\E:" reports disk type, its device number and
  // partition 1. A CD-ROM unit opened by its letter reports the CD-ROM type and partition 0. A
  // device path reports partition 0 for either class.
  number.deviceType = target.cls == DeviceInterfaceClass::CdRom ? kFileDeviceCdRom : kFileDeviceDisk;
  number.deviceNumber = target.deviceNumber;
  number.partitionNumber = (target.volume && target.cls == DeviceInterfaceClass::Disk) ? 1 : 0;
  return kErrorSuccess;
}

HostError SimHost::QueryDeviceDescriptor(std::string_view path, StorageDeviceDescriptor& descriptor) const {
  Target target;
  if (!FindTarget(path, target)) return kErrorFileNotFound;
  descriptor = StorageDeviceDescriptor{};
  if (target.systemDisk) {
    descriptor.deviceType = 0;
    descriptor.busType = 3;  // ATA
    descriptor.productId = "HD500G";
    descriptor.productRevision = "1.00";
    return kErrorSuccess;
  }
  const InquiryTexts texts = ReadInquiryTexts(target.info.inquiry);
  descriptor.deviceType = target.info.peripheralType;
  descriptor.removableMedia = target.info.removable;
  descriptor.busType = kBusTypeUsb;
  descriptor.vendorId = texts.vendor;
  descriptor.productId = texts.product;
  // The revision comes from the unit's inquiry data unless that is empty, in which case the disk
  // identity's revision is used. The serial number always comes from the identity.
  descriptor.productRevision = texts.revision.empty() ? target.identity.productRevision : texts.revision;
  descriptor.serialNumber = target.identity.serial;
  return kErrorSuccess;
}

// ---------------------------------------------------------------------------
// Registry

HostError SimHost::ReadValue(RegistryRoot root, std::string_view key, std::string_view name,
                             RegistryValue& value) const {
  // Only LocalMachine is modelled; every other root reads as not found.
  if (root != RegistryRoot::LocalMachine) return kErrorFileNotFound;
  const std::string k = Upper(key);
  const std::string n = ToUpperAscii(name);
  std::lock_guard lock(mutex_);
  // The value name must be exactly "\DosDevices\X:" in any case. For example, "\DosDevices\e:"
  // selects mountedDevices_[4]. Empty data means the letter was never given, which reads as not
  // found.
  if (k == kMountedDevicesKey) {
    if (n.size() != kDosDevicesPrefix.size() + 2 || n.compare(0, kDosDevicesPrefix.size(), kDosDevicesPrefix) != 0 ||
        n.back() != ':') {
      return kErrorFileNotFound;
    }
    const char letter = n[kDosDevicesPrefix.size()];
    if (letter < 'A' || letter > 'Z') return kErrorFileNotFound;
    const auto& data = mountedDevices_[static_cast<std::size_t>(letter - 'A')];
    if (data.empty()) return kErrorFileNotFound;
    value.type = kRegBinary;
    value.data = data;
    return kErrorSuccess;
  }
  const std::string prefix = std::string(kUsbstorKey) + "\\";
  // Apart from MountedDevices, only "ParentIdPrefix" under USBSTOR\<kind>\<instance> exists. A key
  // with no instance part fails at the slash check just below.
  if (k.compare(0, prefix.size(), prefix) != 0 || n != kParentIdPrefixValue) return kErrorFileNotFound;
  const std::string rest = k.substr(prefix.size());
  const std::size_t slash = rest.find('\\');
  if (slash == std::string::npos) return kErrorFileNotFound;
  for (const auto& [keyName, instances] : usbstor_) {
    if (ToUpperAscii(keyName) != rest.substr(0, slash)) continue;
    for (const auto& [instance, parentIdPrefix] : instances) {
      // The remainder after the first slash is compared whole, so a key deeper than the instance
      // level matches no instance.
      if (ToUpperAscii(instance) != rest.substr(slash + 1)) continue;
      // The value is returned as a string with its terminating zero byte appended.
      value.type = kRegSz;
      value.data.assign(parentIdPrefix.begin(), parentIdPrefix.end());
      value.data.push_back(0);
      return kErrorSuccess;
    }
  }
  return kErrorFileNotFound;
}

HostError SimHost::EnumerateSubkeys(RegistryRoot root, std::string_view key, std::vector<std::string>& names) const {
  names.clear();
  if (root != RegistryRoot::LocalMachine) return kErrorFileNotFound;
  const std::string k = Upper(key);
  // The fixed part of the tree above USBSTOR needs no lock. Names come back in their stored case,
  // while lookups ignore case.
  if (k.empty()) {
    names = {"SYSTEM"};
    return kErrorSuccess;
  }
  if (k == "SYSTEM") {
    names = {"CurrentControlSet", "MountedDevices"};
    return kErrorSuccess;
  }
  if (k == "SYSTEM\\CURRENTCONTROLSET") {
    names = {"Enum"};
    return kErrorSuccess;
  }
  if (k == "SYSTEM\\CURRENTCONTROLSET\\ENUM") {
    names = {"USBSTOR"};
    return kErrorSuccess;
  }
  // MountedDevices holds values only, so listing it succeeds with no subkeys.
  if (k == kMountedDevicesKey) return kErrorSuccess;
  std::lock_guard lock(mutex_);
  if (k == kUsbstorKey) {
    for (const auto& entry : usbstor_) names.push_back(entry.first);
    // The registry lists subkeys in the order of their names.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ToUpperAscii(a) < ToUpperAscii(b); });
    return kErrorSuccess;
  }
  const std::string prefix = std::string(kUsbstorKey) + "\\";
  if (k.compare(0, prefix.size(), prefix) != 0) return kErrorFileNotFound;
  const std::string rest = k.substr(prefix.size());
  // A device-kind key lists its instance names, sorted without regard to case. An instance key
  // exists but has no subkeys, so it succeeds with an empty list.
  for (const auto& [keyName, instances] : usbstor_) {
    if (ToUpperAscii(keyName) == rest) {
      for (const auto& entry : instances) names.push_back(entry.first);
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) { return ToUpperAscii(a) < ToUpperAscii(b); });
      return kErrorSuccess;
    }
    for (const auto& entry : instances) {
      if (ToUpperAscii(keyName + "\\" + entry.first) == rest) return kErrorSuccess;
    }
  }
  // Any other key, including unknown kinds or instances under USBSTOR, is not found.
  return kErrorFileNotFound;
}

}  // namespace viduza::platform::sim
