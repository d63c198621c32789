#pragma once
// The high-level format: gives each zone of a freshly low-level formatted
// disk its content by logical sector, with the scan configuration table in
// the controller (all good sectors as one zone from sector 0):
//
//   sector 0            zone 0   (Z0 sectors: FAT system area, or the ISO image of a CD-ROM zone)
//   Z0                  zone 1   (Z1)
//   Z0 + Z1             zone 2   (Z2)
//   Z0 + Z1 + Z2        private zone: its 1,024-byte header, then its data
//
// A zone of size 0 takes no sectors. Each FAT zone's system area is built in
// memory and written 128 sectors per command, each command read back; the
// data areas are not written. The bar's text stays as the low-level format
// left it; its position moves by 10 in all over the zones' images.

#include <cstdint>
#include <filesystem>
#include <span>

#include "production/port_context.h"

namespace viduza::production {

// Byte offsets of the private zone header.
inline constexpr std::size_t kPrivateHeaderSize = 1024;
inline constexpr std::size_t kPrivateHeaderPassword = 0;     // NUL-terminated, 17 bytes
inline constexpr std::size_t kPrivateHeaderLoginCount = 79;  // 32-bit little-endian

// `progressBase`: the bar's position when the format starts.
// Returns 0; kMsgOpenFileFailed when the ISO image cannot be read or a
// zone's image cannot be built; kMsgCancel; the CommandResult of a failed
// logical write or read; or kMsgFileVerifyFailed when the private zone
// header reads back different. Failures are shown on the bar.
std::uint32_t HighLevelFormat(PortContext& context, int progressBase);

// Copies a file to the disk's logical sectors from `startSector` on, 64 KB
// (128 sectors) per WriteSectors, each read back with ReadSectors. A last
// piece that is not a whole number of sectors is padded with zeros. The bar
// moves from `progressBase` by up to 10 / zoneCount (a zone count of 0 counts
// as 1); `progressBase` becomes the bar's last position. Returns 0,
// kMsgOpenFileFailed, kMsgCancel or the failed command's CommandResult.
std::uint32_t WriteImageToDisk(PortContext& context, const std::filesystem::path& file, std::uint32_t startSector,
                               int zoneCount, int& progressBase);

// The same for an image held in memory.
std::uint32_t WriteImageToDisk(PortContext& context, std::span<const std::uint8_t> image, std::uint32_t startSector,
                               int zoneCount, int& progressBase);

}  // namespace viduza::production
