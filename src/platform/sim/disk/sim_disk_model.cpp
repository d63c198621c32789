/*
 * Describes the geometry and quirks of a simulated flash part, and holds a fixed catalogue of
 * named models that are looked up by name. Sizes and channel settings are derived from the fields,
 * and Validate rejects combinations the simulation cannot run. BuildCatalogue fills each model's
 * base fields through the Model helper, then adjusts per-model options. It sets every model's
 * factory-mark byte last, because that byte depends on ControllerSectorsPerPage and so on the
 * wiring set before. The catalogue is built once on first use, and FindSimDiskModel hands out
 * copies of its entries.
 */
#include "platform/sim/disk/sim_disk_model.h"

#include <string>

namespace viduza::platform::sim {

// On dual wiring a page spans both channels, so pages of up to 4 sectors count double for the
// controller: 4 becomes 8. An 8-sector page stays 8, so the result never exceeds 8.
std::uint8_t SimDiskModel::ControllerSectorsPerPage() const {
  if (wiring == ChannelWiring::Dual && sectorsPerPage <= 4) {
    return static_cast<std::uint8_t>(sectorsPerPage * 2);
  }
  return sectorsPerPage;
}

// Out-of-range chips get 0 blocks, and lastChipBlocks 0 means the last chip is as large as the
// others. For nand-320m-lastchip, chips 0 and 1 give 1024 and chip 2 gives 512.
std::uint32_t SimDiskModel::BlocksOfChip(std::uint8_t chip) const {
  if (chip >= chips) return 0;
  if (chip + 1 == chips && lastChipBlocks != 0) return lastChipBlocks;
  return blocksPerChip;
}

// Sums per chip so a smaller last chip is honoured: 1024 + 1024 + 512 = 2560 for
// nand-320m-lastchip.
std::uint32_t SimDiskModel::TotalBlocks() const {
  std::uint32_t total = 0;
  for (std::uint8_t c = 0; c < chips; ++c) total += BlocksOfChip(c);
  return total;
}

// Counts 512 bytes per sector, so spare bytes are not included.
std::uint64_t SimDiskModel::RawBytes() const { return std::uint64_t{TotalBlocks()} * SectorsPerBlock() * 512; }

// Packs the four ID bytes big-endian, so {0xEC, 0xF1, 0x00, 0x95} gives 0xECF10095.
std::uint32_t SimDiskModel::FlashId() const {
  return std::uint32_t{idBytes[0]} << 24 | std::uint32_t{idBytes[1]} << 16 | std::uint32_t{idBytes[2]} << 8 |
         idBytes[3];
}

// Dual wiring or 8-sector pages win over a 16-bit bus; only when neither applies does bus16 choose
// between 17 and 1.
std::uint8_t SimDiskModel::ExpectedChannelMode() const {
  if (wiring == ChannelWiring::Dual || sectorsPerPage == 8) return 3;
  if (bus16) return 17;
  return 1;
}

// Returns the first problem as text, or an empty string when usable. The checks run in order, so
// later ones such as the sectors-per-block and mark-byte limits rely on ranges already checked.
std::string SimDiskModel::Validate() const {
  if (name.empty()) return "the model has no name";
  if (chips == 0 || chips > 8) return "chips must be 1 to 8";
  if (blocksPerChip == 0 || blocksPerChip > 65535) return "blocks per chip must be 1 to 65535";
  if (lastChipBlocks > blocksPerChip) return "the last chip cannot have more blocks than the others";
  if (sectorsPerPage != 1 && sectorsPerPage != 2 && sectorsPerPage != 4 && sectorsPerPage != 8) {
    return "sectors per page must be 1, 2, 4 or 8";
  }
  if (pagesPerBlock == 0 || pagesPerBlock > 256) return "pages per block must be 1 to 256";
  if (SectorsPerBlock() > 1024) return "blocks of more than 1,024 sectors are not supported";
  if (dualDie && chips != 2) return "a dual-die part has exactly two dies";
  if (dualDie && wiring == ChannelWiring::Dual) return "a dual-die part sits on one channel";
  if (secondChannelShifted && wiring != ChannelWiring::Dual) return "only dual wiring can be shifted";
  if (secondChannelShifted && chips < 2) return "shifted wiring needs two chips per channel";
  if (kind == FlashKind::Nor && (wiring == ChannelWiring::Dual || sectorsPerPage != 1)) {
    return "NOR parts run on one channel with one sector per page";
  }
  if (markPage >= pagesPerBlock) return "the mark page lies outside the block";
  // 528 raw bytes per controller sector, so with 8 controller sectors per page the mark byte must
  // be below 4224.
  if (markByte >= std::uint32_t{ControllerSectorsPerPage()} * 528) return "the mark byte lies outside the raw page";
  if (productRevision != "2.00" && productRevision != "2.10") return "the product revision is 2.00 or 2.10";
  if (eccCorrectableBits > 8) return "the ECC corrects at most 8 bits";
  // The zone table of the system area has room for 320 zones of 256 blocks.
  if (std::uint32_t{chips} * blocksPerChip > 320 * 256) return "more blocks than the zone table can describe";
  return {};
}

namespace {

// Sets only the fields every catalogue entry needs; the rest keep SimDiskModel's defaults until
// the caller changes them.
SimDiskModel Model(std::string name, std::string description, std::array<std::uint8_t, 4> id, FlashKind kind,
                   std::uint8_t chips, std::uint32_t blocksPerChip, std::uint16_t pagesPerBlock,
                   std::uint8_t sectorsPerPage) {
  SimDiskModel m;
  m.name = std::move(name);
  m.description = std::move(description);
  m.idBytes = id;
  m.kind = kind;
  m.chips = chips;
  m.blocksPerChip = blocksPerChip;
  m.pagesPerBlock = pagesPerBlock;
  m.sectorsPerPage = sectorsPerPage;
  return m;
}

std::vector<SimDiskModel> BuildCatalogue() {
  std::vector<SimDiskModel> all;

  SimDiskModel nor = Model("nor-4m", "4 MB NOR, answers Read ID only with selectors 1/2",
                           {0xC2, 0x22, 0x4B, 0x00}, FlashKind::Nor, 1, 64, 128, 1);
  nor.timing.blockEraseUs = 400000;
  nor.timing.pageProgramUs = 3000;
  all.push_back(nor);

  SimDiskModel andFlash = Model("and-32m", "32 MB AND flash", {0x07, 0xA1, 0x10, 0x20}, FlashKind::And, 1, 512,
                                32, 4);
  all.push_back(andFlash);

  SimDiskModel small = Model("nand-64m-sp", "64 MB small-page NAND, factory bad and weak blocks",
                             {0xEC, 0x76, 0xA5, 0xC0}, FlashKind::Nand, 1, 4096, 32, 1);
  small.defects.seed = 64;
  small.defects.factoryBadPer10k = 40;
  small.defects.weakPer10k = 20;
  all.push_back(small);

  SimDiskModel bus16 = Model("nand16-128m", "128 MB NAND on a 16-bit bus", {0x2C, 0xC1, 0x80, 0x15},
                             FlashKind::Nand, 1, 1024, 64, 4);
  bus16.bus16 = true;
  all.push_back(bus16);

  SimDiskModel quirk = Model("nand-98-512m", "512 MB NAND that needs its Read ID repeated",
                             {0x98, 0xDC, 0x90, 0x26}, FlashKind::Nand, 1, 4096, 64, 4);
  quirk.idNeedsSecondRead = true;
  quirk.productRevision = "2.10";
  all.push_back(quirk);

  SimDiskModel twoCe = Model("nand-1g-2ce", "1 GB NAND, two chips, all defect kinds, 256-block boot search",
                             {0xEC, 0xF1, 0x00, 0x95}, FlashKind::Nand, 2, 4096, 64, 4);
  twoCe.productRevision = "2.10";
  twoCe.defects.seed = 1001;
  twoCe.defects.factoryBadPer10k = 20;
  twoCe.defects.weakPer10k = 30;
  twoCe.defects.grownPer10k = 5;
  // 256 blocks of 64 pages each: 16384 pages.
  twoCe.bootSearchPages = 256 * 64;
  all.push_back(twoCe);

  SimDiskModel dual = Model("nand-2g-dual", "2 GB NAND on two channels, two chips per channel",
                            {0xAD, 0xDA, 0x10, 0x95}, FlashKind::Nand, 2, 4096, 64, 4);
  dual.wiring = ChannelWiring::Dual;
  dual.productRevision = "2.10";
  all.push_back(dual);

  SimDiskModel shifted = Model("nand-512m-dual-shifted",
                               "512 MB NAND on two channels whose second channel answers one chip later "
                               "until the controller runs two channels",
                               {0x20, 0xF1, 0x00, 0x1D}, FlashKind::Nand, 2, 1024, 64, 4);
  shifted.wiring = ChannelWiring::Dual;
  shifted.secondChannelShifted = true;
  all.push_back(shifted);

  SimDiskModel dualDie = Model("nand-2g-dualdie", "2 GB dual-die NAND (second die answers at chip 2)",
                               {0xEC, 0xD3, 0x51, 0x95}, FlashKind::Nand, 2, 8192, 64, 4);
  dualDie.dualDie = true;
  dualDie.productRevision = "2.10";
  all.push_back(dualDie);

  SimDiskModel lastChip = Model("nand-320m-lastchip", "320 MB NAND, three chips, the last with half the blocks",
                                {0x2C, 0xDA, 0x90, 0x95}, FlashKind::Nand, 3, 1024, 64, 4);
  lastChip.lastChipBlocks = 512;
  all.push_back(lastChip);

  SimDiskModel large = Model("nand-2g-8k", "2 GB NAND with 4 KB (8-sector) pages", {0xEC, 0xD5, 0x55, 0xB6},
                             FlashKind::Nand, 1, 4096, 128, 8);
  large.productRevision = "2.10";
  large.timing.pageProgramUs = 800;
  large.timing.pageReadUs = 60;
  all.push_back(large);

  SimDiskModel big = Model("nand-8g-4ce", "8 GB NAND, four chips", {0xEC, 0xDC, 0x10, 0x95}, FlashKind::Nand, 4,
                           16384, 64, 4);
  big.productRevision = "2.10";
  big.defects.seed = 8;
  big.defects.factoryBadPer10k = 10;
  all.push_back(big);

  // The factory mark sits in the first spare byte of the page's first sector
  // (byte 5 of it on small pages), in the raw read layout.
  for (SimDiskModel& m : all) {
    // One sector per page puts the mark at raw byte 517. Otherwise it goes right after the page's
    // data bytes, e.g. 8 controller sectors on nand-2g-dual give 4096, within Validate's 4224
    // limit.
    m.markByte = static_cast<std::uint16_t>(m.sectorsPerPage == 1 ? 517 : m.ControllerSectorsPerPage() * 512U);
  }
  return all;
}

}  // namespace

// A function-local static, initialised once even with concurrent first calls; the returned
// reference stays valid for the rest of the program.
const std::vector<SimDiskModel>& SimDiskCatalogue() {
  static const std::vector<SimDiskModel> catalogue = BuildCatalogue();
  return catalogue;
}

// Exact-name linear search returning a copy, so callers can change the model without touching the
// catalogue; an unknown name gives nullopt.
std::optional<SimDiskModel> FindSimDiskModel(std::string_view name) {
  for (const SimDiskModel& m : SimDiskCatalogue()) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

}  // namespace viduza::platform::sim
