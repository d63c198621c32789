#include "platform/sim/fatfs/fat_geometry.h"

#include <algorithm>
#include <vector>

#include "shared/byte_order.h"

namespace viduza::platform::sim::fatfs {
namespace {


bool IsFatPartitionType(std::uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
      return true;
    default:
      return false;
  }
}

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

FatError ParseBootSector(std::span<const std::uint8_t, kSectorBytes> s, std::uint64_t volumeStart,
                         std::uint64_t availableSectors, FatGeometry& out) {
  const std::span<const std::uint8_t> b(s);
  if (!(s[0] == 0xEB || s[0] == 0xE9)) return FatError::NotFormatted;
  if (s[510] != 0x55 || s[511] != 0xAA) return FatError::NotFormatted;
  if (GetU16Le(b, 11) != kSectorBytes) return FatError::NotFormatted;
  FatGeometry g;
  g.volumeStart = volumeStart;
  g.sectorsPerCluster = s[13];
  if (!IsPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > 128) return FatError::NotFormatted;
  g.bytesPerCluster = g.sectorsPerCluster * static_cast<std::uint32_t>(kSectorBytes);
  g.reservedSectors = GetU16Le(b, 14);
  g.numFats = s[16];
  g.rootEntryCount = GetU16Le(b, 17);
  const std::uint32_t total16 = GetU16Le(b, 19);
  g.media = s[21];
  const std::uint32_t fatSize16 = GetU16Le(b, 22);
  const std::uint32_t total32 = GetU32Le(b, 32);
  if (g.reservedSectors == 0 || g.numFats == 0 || g.numFats > 4) return FatError::NotFormatted;
  g.totalSectors = total16 != 0 ? total16 : total32;
  g.sectorsPerFat = fatSize16 != 0 ? fatSize16 : GetU32Le(b, 36);
  if (g.totalSectors == 0 || g.sectorsPerFat == 0) return FatError::NotFormatted;
  if (g.totalSectors > availableSectors) return FatError::NotFormatted;
  g.rootDirSectors = (g.rootEntryCount * 32 + static_cast<std::uint32_t>(kSectorBytes) - 1) /
                     static_cast<std::uint32_t>(kSectorBytes);
  const std::uint64_t meta = std::uint64_t{g.reservedSectors} + std::uint64_t{g.numFats} * g.sectorsPerFat +
                             g.rootDirSectors;
  if (meta >= g.totalSectors) return FatError::NotFormatted;
  g.firstDataSector = static_cast<std::uint32_t>(meta);
  g.clusterCount = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  if (g.clusterCount == 0) return FatError::NotFormatted;

  std::uint64_t fatBytesNeeded = 0;
  const std::uint64_t entries = std::uint64_t{g.clusterCount} + 2;
  std::size_t extended = 36;  // offset of BS_DrvNum
  if (g.clusterCount < 4085) {
    g.type = FatType::Fat12;
    fatBytesNeeded = (entries * 3 + 1) / 2;
  } else if (g.clusterCount < 65525) {
    g.type = FatType::Fat16;
    fatBytesNeeded = entries * 2;
  } else {
    g.type = FatType::Fat32;
    fatBytesNeeded = entries * 4;
    extended = 64;
  }
  if (fatBytesNeeded > std::uint64_t{g.sectorsPerFat} * kSectorBytes) return FatError::NotFormatted;

  if (g.type == FatType::Fat32) {
    if (g.rootEntryCount != 0 || fatSize16 != 0) return FatError::NotFormatted;
    if (GetU16Le(b, 42) != 0) return FatError::NotFormatted;  // BPB_FSVer
    const std::uint16_t extFlags = GetU16Le(b, 40);
    g.mirrorFats = (extFlags & 0x80) == 0;
    g.activeFat = extFlags & 0x0F;
    if (!g.mirrorFats && g.activeFat >= g.numFats) return FatError::NotFormatted;
    g.rootCluster = GetU32Le(b, 44);
    if (g.rootCluster < 2 || g.rootCluster > g.MaxCluster()) return FatError::NotFormatted;
    const std::uint32_t fsInfo = GetU16Le(b, 48);
    g.fsInfoSector = (fsInfo >= 1 && fsInfo < g.reservedSectors) ? fsInfo : 0;
  } else if (g.rootEntryCount == 0) {
    return FatError::NotFormatted;
  }
  if (s[extended + 2] == 0x29) {
    g.volumeSerial = GetU32Le(b, extended + 3);
    std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(extended + 7), 11, g.bootLabel.begin());
  } else {
    g.bootLabel.fill(' ');
  }
  out = g;
  return FatError::Ok;
}

FatError LocateVolume(IBlockDevice& device, FatGeometry& out) {
  const std::uint64_t sectors = device.SectorCount();
  if (sectors == 0) return FatError::NotReady;
  std::array<std::uint8_t, kSectorBytes> first{};
  if (const BlockStatus st = device.ReadSectors(0, first); st != BlockStatus::Ok) return ToFatError(st);
  if (ParseBootSector(first, 0, sectors, out) == FatError::Ok) return FatError::Ok;
  if (first[510] != 0x55 || first[511] != 0xAA) return FatError::NotFormatted;

  const std::span<const std::uint8_t> mbr(first);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t e = 446 + 16 * i;
    const std::uint8_t status = first[e];
    if ((status != 0x00 && status != 0x80) || !IsFatPartitionType(first[e + 4])) continue;
    const std::uint64_t start = GetU32Le(mbr, e + 8);
    const std::uint64_t size = GetU32Le(mbr, e + 12);
    if (start == 0 || size == 0 || start >= sectors) continue;
    std::array<std::uint8_t, kSectorBytes> boot{};
    if (const BlockStatus st = device.ReadSectors(start, boot); st != BlockStatus::Ok) return ToFatError(st);
    if (ParseBootSector(boot, start, sectors - start, out) == FatError::Ok) return FatError::Ok;
  }
  return FatError::NotFormatted;
}

}  // namespace viduza::platform::sim::fatfs
