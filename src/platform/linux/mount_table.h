#pragma once
// The mount table of the process (/proc/self/mountinfo), parsed: which file
// systems are mounted where, from which block device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::platform::linux_host {

struct MountEntry {
  std::uint32_t mountId = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;        // the folder of the file system that is mounted
  std::string mountPoint;  // octal escapes (\040 for a blank) undone
  std::string options;     // per-mount options ("rw,nosuid")
  std::string fsType;
  std::string source;
  std::string superOptions;
  bool readOnly = false;   // mounted read-only
};

// The entries of a mountinfo text, in its order. Lines that are not entries
// (too few fields, no " - " separator, numbers that are not numbers) are
// left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The entry through which the whole file system of a device is reachable
// (root "/"); the first such entry, as mounted earliest.
std::optional<MountEntry> FindDeviceMount(const std::vector<MountEntry>& entries, std::uint32_t major,
                                          std::uint32_t minor);

// The process's mount table now (empty when it cannot be read).
std::vector<MountEntry> ReadMountTable();

}  // namespace viduza::platform::linux_host
