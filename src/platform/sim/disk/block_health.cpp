/*
 * Decides and tracks the health of simulated flash blocks. Fate gives each block a fixed defect,
 * taken from the model's explicit lists or else drawn from a seeded hash of chip and block. life_
 * holds what happened to tracked blocks: erase counts, failure, whether the failure was reported,
 * and injected marker-check failures. Erase, write and test notices change that state, and an
 * injected chain of marker failures moves from one block to the next as each one fires. Save and
 * Load write and read the state as text, with version 2 adding the chain.
 */
#include "platform/sim/disk/block_health.h"

#include <istream>
#include <ostream>
#include <string>

namespace viduza::platform::sim {
namespace {

// Scrambles a 64-bit value so that neighbouring keys give unrelated results; it is applied twice
// so the seed changes every block's draw.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

BlockHealth::BlockHealth(const SimDiskModel& model) : defects_(model.defects) {
  for (const SimBlockRef& b : defects_.factoryBad) {
    // Lists are applied in this order, so a block named in several keeps the last entry: grown
    // over weak over factory bad.
    explicit_[Key(b.chip, b.block)] = BlockFate{BlockDefect::FactoryBad, 0, GrownTrigger::AfterErases, 0};
  }
  for (const SimWeakBlock& w : defects_.weak) {
    explicit_[Key(w.where.chip, w.where.block)] =
        BlockFate{BlockDefect::Weak, w.strength, GrownTrigger::AfterErases, 0};
  }
  for (const SimGrownDefect& g : defects_.grown) {
    explicit_[Key(g.where.chip, g.where.block)] = BlockFate{BlockDefect::Grown, 0, g.trigger, g.count};
  }
}

BlockFate BlockHealth::Fate(std::uint8_t chip, std::uint32_t block) const {
  const auto it = explicit_.find(Key(chip, block));
  if (it != explicit_.end()) return it->second;
  // Chip 0 block 0 is never drawn defective; only an explicit entry can make it so.
  if (chip == 0 && block == 0) return {};
  const std::uint64_t h = Mix(defects_.seed ^ Mix(Key(chip, block)));
  // r falls in 0..9999, and the per-10k rates form adjacent bands. With factoryBadPer10k 20 and
  // weakPer10k 30, r below 20 is factory bad and 20 to 49 is weak.
  const std::uint64_t r = h % 10000;
  std::uint64_t limit = defects_.factoryBadPer10k;
  if (r < limit) return {BlockDefect::FactoryBad, 0, GrownTrigger::AfterErases, 0};
  limit += defects_.weakPer10k;
  if (r < limit) {
    // Weak strength ranges from 2 to 10, and FailsTest fails the block when harshness reaches it.
    return {BlockDefect::Weak, static_cast<std::uint8_t>(2 + (h >> 20) % 9), GrownTrigger::AfterErases, 0};
  }
  limit += defects_.grownPer10k;
  if (r < limit) {
    const bool logical = ((h >> 40) & 1) != 0;
    return {BlockDefect::Grown, 0, logical ? GrownTrigger::LogicalWrite : GrownTrigger::AfterErases,
            logical ? 1 : static_cast<std::uint32_t>(2 + (h >> 44) % 3)};
  }
  return {};
}

bool BlockHealth::HasFailed(std::uint8_t chip, std::uint32_t block) const {
  if (IsFactoryBad(chip, block)) return true;
  const auto it = life_.find(Key(chip, block));
  return it != life_.end() && it->second.failed;
}

bool BlockHealth::ProgramFails(std::uint8_t chip, std::uint32_t block) const {
  if (HasFailed(chip, block)) return true;
  const auto it = life_.find(Key(chip, block));
  return it != life_.end() && it->second.programBlocked;
}

bool BlockHealth::NoteErase(std::uint8_t chip, std::uint32_t block) {
  const BlockFate fate = Fate(chip, block);
  if (fate.defect == BlockDefect::FactoryBad) return false;
  // A fired chain moves on when the next block is erased: that block gets one marker failure and
  // becomes the armed one, with one fewer left.
  if (chain_.fired && chain_.left > 0 && chip == chain_.chip && block == chain_.armed + 1) {
    chain_ = Chain{chip, block, chain_.left - 1, false};
    life_[Key(chip, block)].markerFailuresLeft = 1;
  }
  // Healthy untracked blocks need no life_ entry. Erasing a tracked block clears the program block
  // left by a marker failure.
  const bool tracked = fate.defect == BlockDefect::Grown || life_.count(Key(chip, block)) != 0;
  if (!tracked) return true;
  Life& life = life_[Key(chip, block)];
  life.programBlocked = false;
  if (fate.defect == BlockDefect::Grown && fate.trigger == GrownTrigger::AfterErases && !life.failed) {
    ++life.erases;
    if (life.erases > fate.triggerCount) life.failed = true;
  }
  return !life.failed;
}

void BlockHealth::NoteWriteAtBlockStart(std::uint8_t chip, std::uint32_t block) {
  const auto it = life_.find(Key(chip, block));
  if (it == life_.end() || it->second.markerFailuresLeft == 0) return;
  --it->second.markerFailuresLeft;
  it->second.programBlocked = true;
  // A marker failure on the armed block fires the chain, so the next erase of the following block
  // continues it.
  if (chip == chain_.chip && block == chain_.armed) chain_.fired = true;
}

bool BlockHealth::NoteLogicalWrite(std::uint8_t chip, std::uint32_t block) {
  const BlockFate fate = Fate(chip, block);
  const bool failsNow = HasFailed(chip, block) ||
                        (fate.defect == BlockDefect::Grown && fate.trigger == GrownTrigger::LogicalWrite);
  if (!failsNow) return false;
  Life& life = life_[Key(chip, block)];
  life.failed = true;
  // The block is marked failed every time, but true is returned only the first time, so each
  // failure is reported once.
  if (life.reported) return false;
  life.reported = true;
  return true;
}

void BlockHealth::InjectMarkerCheckFailures(std::uint8_t chip, std::uint32_t block, std::uint32_t times) {
  life_[Key(chip, block)].markerFailuresLeft = times;
}

void BlockHealth::InjectMarkerCheckFailureChain(std::uint8_t chip, std::uint32_t first, std::uint32_t blocks) {
  if (blocks == 0) {
    chain_ = Chain{};
    return;
  }
  chain_ = Chain{chip, first, blocks - 1, false};
  life_[Key(chip, first)].markerFailuresLeft = 1;
}

bool BlockHealth::FailsTest(std::uint8_t chip, std::uint32_t block, std::uint32_t harshness) {
  // A test counts as an erase, so it also advances erase-triggered grown defects.
  const bool eraseOk = NoteErase(chip, block);
  const BlockFate fate = Fate(chip, block);
  if (!eraseOk || HasFailed(chip, block)) return true;
  return fate.defect == BlockDefect::Weak && harshness >= fate.weakStrength;
}

void BlockHealth::Save(std::ostream& out) const {
  out << "block-health 2 " << life_.size() << '\n';
  for (const auto& [key, life] : life_) {
    out << key << ' ' << life.erases << ' ' << life.failed << ' ' << life.reported << ' '
        << life.markerFailuresLeft << ' ' << life.programBlocked << '\n';
  }
  out << "chain " << unsigned{chain_.chip} << ' ' << chain_.armed << ' ' << chain_.left << ' ' << chain_.fired
      << '\n';
}

bool BlockHealth::Load(std::istream& in) {
  std::string word;
  int version = 0;
  std::size_t count = 0;
  // Versions 1 and 2 are accepted; version 1 ends after the block lines and leaves the chain
  // empty.
  if (!(in >> word >> version >> count) || word != "block-health" || version < 1 || version > 2) return false;
  life_.clear();
  chain_ = Chain{};
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t key = 0;
    Life life;
    if (!(in >> key >> life.erases >> life.failed >> life.reported >> life.markerFailuresLeft >>
          life.programBlocked)) {
      return false;
    }
    life_[key] = life;
  }
  if (version == 1) return true;
  unsigned chip = 0;
  if (!(in >> word >> chip >> chain_.armed >> chain_.left >> chain_.fired) || word != "chain" || chip > 0xFF) {
    return false;
  }
  chain_.chip = static_cast<std::uint8_t>(chip);
  return true;
}

}  // namespace viduza::platform::sim
