#pragma once
// BlockHealth: the defects of one disk's blocks, drawn from the model's seed
// and explicit lists, and how they develop while the disk is used.
//
// - Factory bad blocks carry a mark (written when the disk is made) and
//   neither erase nor program: they keep the mark for ever.
// - Weak blocks work, but fail controller block tests at or above their
//   strength.
// - Grown defects work until their trigger, then the block has failed: its
//   erase reports a failure (the cells end up erased) and programs do not
//   take, so what is read back differs from what was written.
// - Injected marker-check failures: the next N writes that start at the
//   block's first sector do not take (nor does the rest of the block until
//   its next erase).
// - An injected failure chain, a part that fails progressively: blocks
//   first, first + 1, ... of one chip each fail one marker check in turn.
//   The first is armed at once; each next block is armed by its first erase
//   after the block before it failed, so a format that erases the whole
//   flash before writing its markers meets exactly one failure per run.
//
// Not thread-safe: the owning disk serialises access.

#include <cstdint>
#include <iosfwd>
#include <unordered_map>

#include "platform/sim/disk/sim_disk_model.h"

namespace viduza::platform::sim {

enum class BlockDefect : std::uint8_t { None, FactoryBad, Weak, Grown };

struct BlockFate {
  BlockDefect defect = BlockDefect::None;
  std::uint8_t weakStrength = 0;
  GrownTrigger trigger = GrownTrigger::AfterErases;
  std::uint32_t triggerCount = 0;
};

class BlockHealth {
 public:
  explicit BlockHealth(const SimDiskModel& model);

  BlockFate Fate(std::uint8_t chip, std::uint32_t block) const;

  bool IsFactoryBad(std::uint8_t chip, std::uint32_t block) const {
    return Fate(chip, block).defect == BlockDefect::FactoryBad;
  }
  // A grown defect that has come out (or a factory bad block).
  bool HasFailed(std::uint8_t chip, std::uint32_t block) const;
  // Programs into the block do not take now.
  bool ProgramFails(std::uint8_t chip, std::uint32_t block) const;

  // An erase of the block; true when the erase succeeded.
  bool NoteErase(std::uint8_t chip, std::uint32_t block);
  // A write command starting at the block's first sector (the marker check
  // fault counts these).
  void NoteWriteAtBlockStart(std::uint8_t chip, std::uint32_t block);
  // The production code writes logical data into the block: true when this
  // write makes the block fail now (it is then reported once).
  bool NoteLogicalWrite(std::uint8_t chip, std::uint32_t block);

  void InjectMarkerCheckFailures(std::uint8_t chip, std::uint32_t block, std::uint32_t times);
  // `blocks` 0 ends a chain.
  void InjectMarkerCheckFailureChain(std::uint8_t chip, std::uint32_t first, std::uint32_t blocks);

  // The controller's block test: does a test of this harshness find the
  // block bad? Also counts the erase the test makes.
  bool FailsTest(std::uint8_t chip, std::uint32_t block, std::uint32_t harshness);

  void Save(std::ostream& out) const;
  bool Load(std::istream& in);

 private:
  struct Life {
    std::uint32_t erases = 0;
    bool failed = false;
    bool reported = false;
    std::uint32_t markerFailuresLeft = 0;
    bool programBlocked = false;
  };
  static std::uint64_t Key(std::uint8_t chip, std::uint32_t block) {
    return std::uint64_t{chip} << 32 | block;
  }

  // The failure chain: `armed` has one marker failure waiting (or has just
  // failed: `fired`); `left` more blocks follow it.
  struct Chain {
    std::uint8_t chip = 0;
    std::uint32_t armed = 0;
    std::uint32_t left = 0;
    bool fired = false;
  };

  SimDefects defects_;
  Chain chain_;
  std::unordered_map<std::uint64_t, BlockFate> explicit_;
  std::unordered_map<std::uint64_t, Life> life_;
};

}  // namespace viduza::platform::sim
