#pragma once
// The process's place on the host: the program's own file, the current
// folder, the temporary folder, the system version and the error mode.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host_errors.h"

namespace viduza::platform {

// Error mode flag that keeps the system from showing critical-error boxes.
inline constexpr std::uint32_t kSemFailCriticalErrors = 0x0001;

class IHostSystem {
 public:
  virtual ~IHostSystem() = default;
  // The full path of the program's file; its folder is the program's folder.
  virtual std::string ProgramPath() const = 0;
  virtual std::string CurrentDirectory() const = 0;
  // kErrorPathNotFound (nothing changed) when the folder does not exist.
  virtual HostError ChangeDirectory(std::string_view path) = 0;
  // The temporary folder, ending with a separator.
  virtual std::string TempPath() const = 0;
  // Sets the process error mode; returns the previous one.
  virtual std::uint32_t SetErrorMode(std::uint32_t mode) = 0;
  // The major version of the system (5 for the systems the tool was made
  // for; below 5 the oldest family).
  virtual std::uint32_t SystemMajorVersion() const = 0;
};

}  // namespace viduza::platform
