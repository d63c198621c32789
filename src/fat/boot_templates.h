#pragma once
// The four built-in boot templates, assembled from src/fat/boot/*.asm at build
// time. Builders copy them and patch only their own copy.

#include <array>
#include <cstdint>

namespace viduza::fat {

using SectorTemplate = std::array<std::uint8_t, 512>;

// Standard PC master boot record: empty partition table, 0x55 0xAA.
extern const SectorTemplate kTemplate_mbr;
// FAT12/16 boot sector: 0xEB 0x3C 0x90, boot code at 62.
extern const SectorTemplate kTemplate_fat16_boot;
// FAT32 boot sector: 0xEB 0x58 0x90, boot code at 90.
extern const SectorTemplate kTemplate_fat32_boot;
// Third sector of the FAT32 boot record: boot code continued.
extern const SectorTemplate kTemplate_fat32_continuation;

}  // namespace viduza::fat
