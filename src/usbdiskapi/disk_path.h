#pragma once
// Paths on a disk that name files of its private zone. The private zone is
// shown on the device's working drive, so a path on the disk is a path of
// that drive's volume: "F:\a\b.txt" with F: the working drive, "\a\b.txt" or
// "a\b.txt". Anything that would reach elsewhere is refused: another drive,
// a drive letter anywhere but at the start, or ".." above the volume's root.

#include <optional>
#include <string>
#include <string_view>

namespace viduza::usbdiskapi {

// The full path on the working drive ("F:" and the elements, "\"-separated,
// with "." and ".." resolved) that `path` names; nothing when it names no
// file of the working drive's volume (or the working drive is empty).
std::optional<std::string> ResolveDiskPath(std::string_view workingDrive, std::string_view path);

}  // namespace viduza::usbdiskapi
