#pragma once
// The tool's own ways of reading the host, written out as the tool reads
// it, so that the tests see the host through the same eyes: finding a
// volume's device path by storage device numbers, and taking a drive's USB
// device from the registry entries of mounted devices.

#include <optional>
#include <string>

#include "platform/host.h"

namespace viduza::test {

// The letter of a notification's unit mask: the highest set bit.
inline char MaskLetter(std::uint32_t mask) {
  for (int bit = 30; bit >= 0; --bit) {
    if ((mask >> bit) & 1u) return static_cast<char>('A' + bit);
  }
  return 0;
}

inline std::string VolumeName(char letter) { return std::string("\\\\.\\") + letter + ":"; }

// The device path of a drive's disk, or empty when it has none (no match,
// or another volume of the same USB device comes first).
inline std::string FindDevicePath(platform::IHostStorage& storage, char letter) {
  std::vector<std::string> paths;
  for (const auto cls : {platform::DeviceInterfaceClass::Disk, platform::DeviceInterfaceClass::CdRom}) {
    for (const auto& info : storage.EnumerateDeviceInterfaces(cls)) {
      if (info.flags != platform::kInterfaceActive) break;
      if (info.devicePath.find("usbstor#") != std::string::npos && paths.size() < 24) paths.push_back(info.devicePath);
    }
  }
  platform::StorageDeviceNumber volume;
  if (storage.GetDeviceNumber(VolumeName(letter), volume) != platform::kErrorSuccess) return {};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    platform::StorageDeviceNumber number;
    if (storage.GetDeviceNumber(paths[i], number) != platform::kErrorSuccess) continue;
    if (number.deviceType != volume.deviceType || number.deviceNumber != volume.deviceNumber) continue;
    const std::string& path = paths[i];
    const std::size_t second = path.find('#', path.find('#') + 1);
    const std::size_t third = path.find('#', second + 1);
    const std::string instance = path.substr(second + 1, third - 2 - (second + 1));
    for (std::size_t j = 0; j < i; ++j) {
      if (paths[j].find(instance) != std::string::npos) return {};
    }
    return path;
  }
  return {};
}

// What the registry says of a drive: the USB device identifier and the unit
// number, or nothing when the drive belongs to no disk of the family.
struct RegistryDrive {
  std::string deviceId;
  int unit = -1;
};

inline std::optional<RegistryDrive> DriveFromRegistry(const platform::IHostRegistry& registry, char letter) {
  using platform::RegistryRoot;
  platform::RegistryValue value;
  if (registry.ReadValue(RegistryRoot::LocalMachine, "\\SYSTEM\\MountedDevices",
                         std::string("\\DosDevices\\") + letter + ":", value) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string text;
  for (std::size_t i = 0; i < value.data.size() && value.data[i] != 0 && text.size() < 128; i += 2) {
    text += static_cast<char>(value.data[i]);
  }
  const auto cutBeforeLast = [](std::string s, char c) { return s.substr(0, s.rfind(c)); };
  const auto afterLast = [](const std::string& s, char c) { return s.substr(s.rfind(c) + 1); };
  if (text.find("STORAGE") != std::string::npos) {
    const std::string prefix = afterLast(cutBeforeLast(cutBeforeLast(text, '#'), '&'), '#');
    const std::string root = "\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
    std::vector<std::string> keys;
    registry.EnumerateSubkeys(RegistryRoot::LocalMachine, root, keys);
    for (const std::string& key : keys) {
      if (key.find("Disk") == std::string::npos || key.find("Rev_2.0") == std::string::npos) continue;
      std::vector<std::string> instances;
      registry.EnumerateSubkeys(RegistryRoot::LocalMachine, root + "\\" + key, instances);
      for (const std::string& instance : instances) {
        platform::RegistryValue parent;
        if (registry.ReadValue(RegistryRoot::LocalMachine, root + "\\" + key + "\\" + instance, "ParentIdPrefix",
                               parent) != platform::kErrorSuccess) {
          continue;
        }
        if (parent.Text() == prefix) return RegistryDrive{cutBeforeLast(instance, '&'), instance.back() - '0'};
      }
    }
    return std::nullopt;
  }
  if (text.find("Rev_2.0") != std::string::npos) {
    const std::string cut = cutBeforeLast(text, '#');
    return RegistryDrive{afterLast(cutBeforeLast(cut, '&'), '#'), cut.back() - '0'};
  }
  return std::nullopt;
}

}  // namespace viduza::test
