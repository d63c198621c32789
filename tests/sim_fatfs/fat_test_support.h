#pragma once
// Volumes for the FAT driver's tests: zones made by the builder on memory
// units, whole-file helpers, and a checker that walks a volume on its own
// (without the driver's code) the way a file-system checker does.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fat/fat_layout.h"
#include "platform/sim/fatfs/fat_volume.h"
#include "platform/sim/fatfs/memory_block_device.h"

namespace viduza::platform::sim::fatfs {

inline void PrintTo(FatError e, std::ostream* os) { *os << FatErrorName(e); }

namespace test {

// Zone sizes (in sectors) for which the builder makes each FAT type.
inline constexpr std::uint32_t kFat12Zone = 8000;
inline constexpr std::uint32_t kFat16Zone = 100000;
inline constexpr std::uint32_t kFat32Zone = 4194304;

// A unit of `sectors` sectors holding the builder's zone image (master boot
// record, system area; the data area unwritten).
std::shared_ptr<MemoryBlockDevice> BuildZone(std::uint32_t sectors,
                                             std::uint8_t bootMode = fat::kBootNotBootable,
                                             std::optional<std::string> label = std::nullopt);
// The same volume without the master boot record: it starts at sector 0.
std::shared_ptr<MemoryBlockDevice> BuildSuperfloppy(std::uint32_t sectors);

std::unique_ptr<FatVolume> MountOrNull(std::shared_ptr<IBlockDevice> device, MountOptions options = {});

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);

// Creates (or replaces) a file, writes it in pieces of `piece` bytes, closes it.
FatError WriteWholeFile(FatVolume& volume, const std::string& path, const std::vector<std::uint8_t>& data,
                        std::size_t piece = 131072);
FatError ReadWholeFile(FatVolume& volume, const std::string& path, std::vector<std::uint8_t>& data);

// Problems a checker would report on the volume starting at `startSector`:
// FAT copies that differ, broken, looping or cross-linked chains, chains
// whose length does not fit the size, lost clusters, long names whose
// checksum does not match, wrong "." and ".." entries, an FSInfo free count
// that is wrong. Empty when the volume is clean.
std::vector<std::string> CheckVolume(IBlockDevice& device, std::uint64_t startSector);

}  // namespace test
}  // namespace viduza::platform::sim::fatfs
