#pragma once
// SimDiskModel: everything that makes one simulated KDC3150 disk what it is:
// the flash part behind the controller (ID bytes, kind, bus, wiring), how many
// chips are fitted and their geometry, the revision it reports, its defects
// and its timing. A small catalogue of models covers the identification paths
// the tool knows and sizes from a few MB to 8 GB.
//
// Geometry is given as the controller addresses it: `chips` chip enables,
// each with `blocksPerChip` blocks (the last chip may have fewer) of
// `pagesPerBlock` pages. `sectorsPerPage` is the page of one flash die; on
// dual-channel wiring the controller runs two dies side by side and its page
// holds twice as many sectors (8-sector pages excepted, which always run on
// one channel).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::platform::sim {

// The flash kind, numbered as the flash type's FlashType byte and the
// ReadFlashId reply mode: 0 NAND, 1 AND, 2 NOR.
enum class FlashKind : std::uint8_t { Nand = 0, And = 1, Nor = 2 };

enum class ChannelWiring : std::uint8_t {
  Single,  // every chip on channel 0
  Dual,    // a die on each channel behind every chip enable
};

// A block named by its chip and its index within the chip.
struct SimBlockRef {
  std::uint8_t chip = 0;
  std::uint32_t block = 0;
  friend bool operator==(const SimBlockRef&, const SimBlockRef&) = default;
};

// How a grown defect shows itself.
enum class GrownTrigger : std::uint8_t {
  AfterErases,    // the block erases and programs well `count` times, then fails every erase and program
  LogicalWrite,   // the block fails the first time the production code writes logical data into it
};

struct SimWeakBlock {
  SimBlockRef where;
  std::uint8_t strength = 4;  // fails every scan whose harshness reaches this value (see docs)
};

struct SimGrownDefect {
  SimBlockRef where;
  GrownTrigger trigger = GrownTrigger::AfterErases;
  std::uint32_t count = 1;
};

// Defects. Rates are per 10,000 blocks and are drawn deterministically from
// the seed; explicit lists come on top. Block 0 of chip 0 is never given a
// drawn defect (the controller boots from it on real parts).
struct SimDefects {
  std::uint64_t seed = 1;
  std::uint32_t factoryBadPer10k = 0;
  std::uint32_t weakPer10k = 0;
  std::uint32_t grownPer10k = 0;
  std::vector<SimBlockRef> factoryBad;
  std::vector<SimWeakBlock> weak;
  std::vector<SimGrownDefect> grown;
};

// Durations in microseconds; rates in bytes per microsecond (MB/s).
struct SimTiming {
  std::uint32_t commandOverheadUs = 250;  // USB command and status phases
  std::uint32_t transferMBps = 30;        // USB 2.0 bulk payload rate
  std::uint32_t pageReadUs = 25;
  std::uint32_t pageProgramUs = 250;
  std::uint32_t blockEraseUs = 2000;
};

struct SimDiskModel {
  std::string name;
  std::string description;

  // Flash part.
  std::array<std::uint8_t, 4> idBytes{};  // first four Read ID bytes, maker first
  FlashKind kind = FlashKind::Nand;
  bool bus16 = false;
  ChannelWiring wiring = ChannelWiring::Single;
  // Dual wiring only: until the controller first runs two channels after
  // power-on, channel 1's chip k is selected by chip enable k + 1 (the board
  // routes it so); from then on it lines up with channel 0 until power-off.
  // A produced disk boots with its stored double-channel table, so it is
  // lined up from power-on.
  bool secondChannelShifted = false;
  // Two dies in one package: the second die answers Read ID at chip 2 while
  // chip 1 stays silent; data commands reach it as chip 1.
  bool dualDie = false;
  // The first Read ID after another command returns only the maker byte; a
  // repeated identical Read ID returns the full reply.
  bool idNeedsSecondRead = false;
  // NOR parts answer Read ID (mode 2) only with these two selector bytes.
  std::uint8_t norSelector5 = 1;
  std::uint8_t norSelector6 = 2;

  // Geometry (see the header comment).
  std::uint8_t chips = 1;
  std::uint32_t blocksPerChip = 1024;
  std::uint32_t lastChipBlocks = 0;  // 0: the last chip is like the others
  std::uint16_t pagesPerBlock = 64;
  std::uint8_t sectorsPerPage = 4;   // per die: 1, 2, 4 or 8

  // Factory bad-block mark: page within the block, byte within the raw page
  // (in the raw read layout, see docs/sim-firmware.md), and the value of an
  // unmarked byte.
  std::uint8_t markPage = 0;
  std::uint16_t markByte = 2048;
  std::uint8_t goodMarkValue = 0xFF;

  // What the disk reports before it has been produced.
  std::string productRevision = "2.00";  // "2.00" or "2.10"
  std::uint8_t controllerRevision = 0x20;

  // The boot loader looks for the system information in the first
  // `bootSearchPages` pages of chip 0 (0: the whole chip).
  std::uint32_t bootSearchPages = 0;

  // Bit errors per 512-byte sector the ECC corrects (confined to one byte).
  std::uint8_t eccCorrectableBits = 8;

  SimDefects defects;
  SimTiming timing;

  // Derived geometry.
  std::uint8_t ControllerSectorsPerPage() const;  // doubled on dual wiring (up to 8)
  std::uint32_t SectorsPerBlock() const { return std::uint32_t{pagesPerBlock} * ControllerSectorsPerPage(); }
  std::uint32_t BlocksOfChip(std::uint8_t chip) const;
  std::uint32_t TotalBlocks() const;
  std::uint64_t RawBytes() const;  // data bytes of all blocks
  // The identifier as the tool folds it: ID byte 0 in bits 24..31.
  std::uint32_t FlashId() const;
  // Controller channel mode a table must give for this part: 1, 3 or 17.
  std::uint8_t ExpectedChannelMode() const;
  bool RunsDoubleChannel() const { return ExpectedChannelMode() == 3; }

  // Empty when the model is usable; otherwise why not.
  std::string Validate() const;
};

// The built-in catalogue, in a fixed order.
const std::vector<SimDiskModel>& SimDiskCatalogue();
std::optional<SimDiskModel> FindSimDiskModel(std::string_view name);

}  // namespace viduza::platform::sim
