/*
 * Builds the simulator's default settings image in memory: fifteen code type records filled with
 * sealed, name-derived ROM code copies, a flash type record for each catalogue model up to the
 * image's limit, and fixed product configuration and tail values. SimCodeTypesFor returns indices
 * into kCodes, and FillSimFlashType writes them into each flash type, so the order of kCodes and
 * the index pairs returned there must change together.
 */
#include "platform/sim/disk/sim_settings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/sim/disk/rom_code_seal.h"

namespace viduza::platform::sim {
namespace {

struct CodeImagePlan {
  const char* name;
  std::uint8_t length;  // sectors per copy
  std::uint8_t count;
  bool nor;
};

// An entry's position is its code type index; entries 1 to 12 pair up as scan then production for
// one family, for example 3 and 4 for NOR, and `nor` picks the NOR seal for that entry's copies.
constexpr std::array<CodeImagePlan, 15> kCodes{{
    {"Identify", 8, 1, false},
    {"Scan NAND", 6, 1, false},
    {"Production NAND", 6, 4, false},
    {"Scan NOR", 8, 1, true},
    {"Production NOR", 8, 2, true},
    {"Scan AND", 6, 1, false},
    {"Production AND", 6, 2, false},
    {"Scan NAND 16-bit", 6, 1, false},
    {"Production NAND 16-bit", 6, 2, false},
    {"Scan NAND dual channel", 6, 1, false},
    {"Production NAND dual channel", 6, 4, false},
    {"Scan NAND 8-sector page", 6, 1, false},
    {"Production NAND 8-sector page", 6, 2, false},
    {"Production NAND two copies", 6, 2, false},
    {"Test scan level", 8, 4, false},
}};

// One copy of a code image: a readable header and bytes drawn from the name.
void FillCopy(std::span<std::uint8_t> copy, std::string_view name) {
  // The name is hashed into a 32-bit seed (FNV-1a), so each code type gets its own deterministic
  // fill.
  std::uint32_t state = 2166136261u;
  for (const char c : name) state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
  for (std::uint8_t& b : copy) {
    // One linear congruential step per byte, keeping the top eight bits of the state.
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  // The header overwrites the start of the pseudo-random bytes and ends in a NUL, so every copy
  // begins with its name as a C string.
  const std::string header = "KDC3150 SIM ROM CODE: " + std::string(name);
  std::copy(header.begin(), header.end(), copy.begin());
  copy[header.size()] = 0;
}

}  // namespace

SimCodeChoice SimCodeTypesFor(const SimDiskModel& m) {
  // The checks run in precedence order: kind first, then 16-bit bus, then dual wiring, then
  // 8-sector pages. A 16-bit dual-wired NAND part therefore gets {7, 8}.
  if (m.kind == FlashKind::Nor) return {3, 4};
  if (m.kind == FlashKind::And) return {5, 6};
  if (m.bus16) return {7, 8};
  if (m.wiring == ChannelWiring::Dual) return {9, 10};
  if (m.sectorsPerPage == 8) return {11, 12};
  return {1, 2};
}

void FillSimFlashType(settings::TFlashType r, const SimDiskModel& m) {
  std::fill(r.Bytes().begin(), r.Bytes().end(), std::uint8_t{0});
  const SimCodeChoice codes = SimCodeTypesFor(m);
  const bool nor = m.kind == FlashKind::Nor;
  r.SetFlashNameEdit(m.name);
  r.SetCodeType(codes.productionCode);
  r.SetScanCode(codes.scanCode);
  r.SetMainFlashID(m.FlashId());
  r.SetBlkPerScanStep(16);
  r.SetBlockPerChip2(m.lastChipBlocks);
  r.SetBackData(0x55);
  r.SetForeData(0xAA);
  r.SetBlockPerChip(m.blocksPerChip);
  r.SetFlash_16Bit(m.bus16);
  r.SetbECC_CARE(true);
  // Identification counts every chip that answers and then accepts only
  // records with the double-die bit, so parts fitted more than once carry it.
  r.SetDoubleDie(m.chips > 1);
  r.SetNorType(nor);
  r.SetNandType(!nor);
  r.SetPagePerBlock(m.pagesPerBlock);
  r.SetSectorPerPage(m.sectorsPerPage);
  const std::uint64_t chipPages = std::uint64_t{m.blocksPerChip} * m.pagesPerBlock;
  r.SetColumCycle(m.sectorsPerPage == 1 ? 1 : 2);
  // Two row bytes address at most 65536 pages per chip. 1024 blocks of 64 pages is exactly 65536
  // and keeps 2 cycles; 2048 blocks of 64 pages needs 3.
  r.SetRowCycle(chipPages > 65536 ? 3 : 2);
  r.SetReadSpeed(2);
  r.SetWriteSpeed(2);
  r.SetCacheStatus(0x40);
  r.SetProgStatus(0x01);
  r.SetEraseStatus(0x01);
  r.SetbBankProgCmd(0x10);
  r.SetFlashType(static_cast<std::uint8_t>(m.kind));
  r.SetbSofCheckIntvTime(4);
  r.SetbSofErrNum(2);
  r.SetBytePos(static_cast<std::uint16_t>(m.sectorsPerPage == 1 ? 0 : 0x0200));
  r.SetInitVal(0x3150A5C3);
  r.SetMarkPage(m.markPage);
  r.SetMarkByte(m.markByte);
  r.SetGoodBlkValue(m.goodMarkValue);
}

settings::TSettingsImage BuildSimSettingsImage() {
  settings::TSettingsImage image;

  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    const CodeImagePlan& plan = kCodes[i];
    // The copies of record i lie back to back in its Code() bytes, copyBytes apart.
    settings::TCodeType code = *image.CodeTypeRecord(i);
    code.SetName(plan.name);
    code.SetCodeLength(plan.length);
    code.SetCodeCount(plan.count);
    // Each copy is `length` sectors of 512 bytes, so 6 sectors make 3072 bytes.
    const std::size_t copyBytes = std::size_t{plan.length} * 512;
    for (std::size_t k = 0; k < plan.count; ++k) {
      std::span<std::uint8_t> copy = code.Code().subspan(k * copyBytes, copyBytes);
      FillCopy(copy, plan.name);
      // Identification and the test scan level serve every flash kind: NAND
      // downloads take 6 sectors of a copy, NOR downloads 8.
      if (i == 0 || i == kCodes.size() - 1) {
        SealCode(copy, NandSealWords(6));
        SealCode(copy, NorSealWords(8));
      } else {
        // Every other entry is sealed once, with the seal of its own kind over its own length.
        SealCode(copy, plan.nor ? NorSealWords(plan.length) : NandSealWords(plan.length));
      }
    }
  }

  const auto& catalogue = SimDiskCatalogue();
  // Model i fills flash type i. Catalogue models past kFlashTypeCount get no record, and records
  // past the end of the catalogue are not written here.
  for (std::size_t i = 0; i < catalogue.size() && i < settings::TSettingsImage::kFlashTypeCount; ++i) {
    FillSimFlashType(*image.FlashTypeRecord(i), catalogue[i]);
  }

  // One zone holds 100% of the disk, yet zones 1 and 2 still get a disk type and a label.
  settings::TProductConfig pc = image.ProductConfig();
  pc.SetFlashTypeList(0);
  pc.SetEccOpen(1);
  pc.SetFlashCount(1);
  pc.SetScanLevel(1);
  pc.SetVendorCode("0x3150");
  pc.SetProductCode("0x6000");
  pc.SetVendorInfo("VIDUZA");
  pc.SetProductInfo("SIM FLASH DISK");
  pc.SetWorkLed(2);
  pc.SetSerialMode(settings::kSerialModeAuto);
  pc.SetSerialNumber("SIM0000000000001");
  pc.SetZoneCount(1);
  pc.SetZone0Percent(100);
  pc.SetZone0DiskType(settings::kDiskTypeRemovable);
  pc.SetVolumLabel_0("VIDUZA");
  pc.SetZone1DiskType(settings::kDiskTypeRemovable);
  pc.SetVolumLabel_1("ZONE1");
  pc.SetZone2DiskType(settings::kDiskTypeRemovable);
  pc.SetVolumLabel_2("ZONE2");

  settings::TSettingsTail tail = image.Tail();
  tail.SetReplaceBlocks("0");
  tail.SetSerialStartValue(1);
  return image;
}

}  // namespace viduza::platform::sim
