#pragma once
// Reading the system registry. Key paths are taken with or without a leading
// "\" ("\SYSTEM\MountedDevices"); key and value names are matched without
// regard to case.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_errors.h"

namespace viduza::platform {

enum class RegistryRoot : std::uint8_t {
  LocalMachine,  // HKEY_LOCAL_MACHINE
  DynData,       // HKEY_DYN_DATA (oldest systems only; empty elsewhere)
};

// Value types.
inline constexpr std::uint32_t kRegSz = 1;      // text, NUL-terminated
inline constexpr std::uint32_t kRegBinary = 3;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;

  // The text of a kRegSz value (up to its NUL).
  std::string Text() const {
    std::string text(data.begin(), data.end());
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
  }
};

class IHostRegistry {
 public:
  virtual ~IHostRegistry() = default;
  // kErrorFileNotFound when the key or the value does not exist.
  virtual HostError ReadValue(RegistryRoot root, std::string_view key, std::string_view name,
                              RegistryValue& value) const = 0;
  // The names of a key's subkeys.
  virtual HostError EnumerateSubkeys(RegistryRoot root, std::string_view key,
                                     std::vector<std::string>& names) const = 0;
};

}  // namespace viduza::platform
