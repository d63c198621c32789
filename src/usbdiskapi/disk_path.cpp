#include "usbdiskapi/disk_path.h"

#include "platform/host_path.h"

namespace viduza::usbdiskapi {

std::optional<std::string> ResolveDiskPath(std::string_view workingDrive, std::string_view path) {
  if (workingDrive.size() != 2 || workingDrive[1] != ':') return std::nullopt;
  std::string full;
  if (path.size() >= 2 && path[1] == ':') {
    // A drive at the start must be the working drive itself.
    if (!platform::EqualsNoCase(path.substr(0, 2), workingDrive)) return std::nullopt;
    full = std::string(path);
  } else {
    full = std::string(workingDrive) + "\\" + std::string(path);
  }
  // Further colons would name a drive or a stream, not a file of the volume.
  if (full.find(':', 2) != std::string::npos) return std::nullopt;
  const std::optional<platform::HostPath> parsed = platform::ParseHostPath(full);
  if (!parsed || parsed->elements.empty()) return std::nullopt;
  std::string resolved(workingDrive);
  for (const std::string& element : parsed->elements) resolved += "\\" + element;
  return resolved;
}

}  // namespace viduza::usbdiskapi
