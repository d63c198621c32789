#include "platform/sim/flash/flash_array.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace viduza::platform::sim::flash {

// Interned 512-byte sector contents with reference counts. Id 0 is never
// handed out (it means "erased").
class ContentPool {
 public:
  ContentPool() { entries_.emplace_back(); }

  std::uint32_t Intern(const SectorData& data) {
    const std::uint64_t h = DataHash(data);
    const auto range = index_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
      Entry& e = entries_[it->second];
      if (*e.data == data) {
        ++e.refs;
        return it->second;
      }
    }
    std::uint32_t id = 0;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<std::uint32_t>(entries_.size());
      entries_.emplace_back();
    }
    Entry& e = entries_[id];
    e.data = std::make_unique<SectorData>(data);
    e.refs = 1;
    e.hash = h;
    index_.emplace(h, id);
    ++live_;
    return id;
  }

  void Release(std::uint32_t id) {
    if (id == 0) return;
    Entry& e = entries_[id];
    if (--e.refs != 0) return;
    const auto range = index_.equal_range(e.hash);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == id) {
        index_.erase(it);
        break;
      }
    }
    e.data.reset();
    free_.push_back(id);
    --live_;
  }

  const SectorData& Get(std::uint32_t id) const { return *entries_[id].data; }
  std::size_t Live() const { return live_; }

 private:
  struct Entry {
    std::unique_ptr<SectorData> data;
    std::uint32_t refs = 0;
    std::uint64_t hash = 0;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> index_;
  std::size_t live_ = 0;
};

namespace {

const SectorData& ErasedData() {
  static const SectorData erased = [] {
    SectorData d;
    d.fill(0xFF);
    return d;
  }();
  return erased;
}

SectorSpare ErasedSpare() {
  SectorSpare s;
  s.fill(0xFF);
  return s;
}

}  // namespace

SimFlashArray::SimFlashArray(std::vector<std::uint32_t> blocksPerChip, std::uint32_t sectorsPerBlock)
    : blocksPerChip_(std::move(blocksPerChip)),
      sectorsPerBlock_(sectorsPerBlock),
      chips_(blocksPerChip_.size()),
      pool_(std::make_unique<ContentPool>()) {}

SimFlashArray::~SimFlashArray() = default;

std::uint32_t SimFlashArray::BlocksOfChip(std::size_t chip) const {
  return chip < blocksPerChip_.size() ? blocksPerChip_[chip] : 0;
}

bool SimFlashArray::SectorExists(std::size_t chip, std::uint64_t sector) const {
  return sector / sectorsPerBlock_ < BlocksOfChip(chip);
}

SimFlashArray::Block* SimFlashArray::FindBlock(std::size_t chip, std::uint32_t block) const {
  if (chip >= chips_.size()) return nullptr;
  const auto it = chips_[chip].find(block);
  return it == chips_[chip].end() ? nullptr : it->second.get();
}

SimFlashArray::Block& SimFlashArray::BlockFor(std::size_t chip, std::uint32_t block) {
  std::unique_ptr<Block>& b = chips_[chip][block];
  if (!b) {
    b = std::make_unique<Block>();
    b->slots.resize(sectorsPerBlock_);
  }
  return *b;
}

void SimFlashArray::EraseBlock(std::size_t chip, std::uint32_t block) {
  if (chip >= chips_.size()) return;
  const auto it = chips_[chip].find(block);
  if (it == chips_[chip].end()) return;
  for (const Slot& s : it->second->slots) pool_->Release(s.content);
  chips_[chip].erase(it);
}

bool SimFlashArray::IsErased(std::size_t chip, std::uint64_t sector) const {
  const Block* b = FindBlock(chip, static_cast<std::uint32_t>(sector / sectorsPerBlock_));
  return b == nullptr || b->slots[sector % sectorsPerBlock_].content == 0;
}

bool SimFlashArray::BlockIsErased(std::size_t chip, std::uint32_t block) const {
  return FindBlock(chip, block) == nullptr;
}

SectorSpare SimFlashArray::SpareOf(const Block& b, std::uint32_t index) const {
  const Slot& s = b.slots[index];
  if (s.content == 0) return ErasedSpare();
  if (s.rawSpare != 0) return b.spares.at(index);
  return EccSpare(pool_->Get(s.content), s.params);
}

void SimFlashArray::ReadRaw(std::size_t chip, std::uint64_t sector,
                            std::span<std::uint8_t, kRawSectorBytes> out) const {
  const Block* b = FindBlock(chip, static_cast<std::uint32_t>(sector / sectorsPerBlock_));
  const auto index = static_cast<std::uint32_t>(sector % sectorsPerBlock_);
  if (b == nullptr || b->slots[index].content == 0) {
    std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
    return;
  }
  const SectorData& d = pool_->Get(b->slots[index].content);
  std::copy(d.begin(), d.end(), out.begin());
  const SectorSpare s = SpareOf(*b, index);
  std::copy(s.begin(), s.end(), out.begin() + kDataBytes);
}

void SimFlashArray::Store(std::size_t chip, std::uint64_t sector, const SectorData& data, const SectorSpare& spare,
                          bool standard, const MarkerParams& params) {
  const auto blockIndex = static_cast<std::uint32_t>(sector / sectorsPerBlock_);
  const auto index = static_cast<std::uint32_t>(sector % sectorsPerBlock_);
  if (data == ErasedData() && spare == ErasedSpare()) {
    // Programming all ones leaves the cells erased.
    Block* b = FindBlock(chip, blockIndex);
    if (b == nullptr || b->slots[index].content == 0) return;
  }
  Block& b = BlockFor(chip, blockIndex);
  Slot& s = b.slots[index];
  const std::uint32_t id = pool_->Intern(data);
  if (s.content == 0) ++b.programmed;
  pool_->Release(s.content);
  s.content = id;
  s.params = params;
  if (standard) {
    s.rawSpare = 0;
    b.spares.erase(index);
  } else {
    s.rawSpare = 1;
    b.spares[index] = spare;
  }
}

void SimFlashArray::ProgramRaw(std::size_t chip, std::uint64_t sector,
                               std::span<const std::uint8_t, kRawSectorBytes> in) {
  if (!SectorExists(chip, sector)) return;
  std::array<std::uint8_t, kRawSectorBytes> cells;
  ReadRaw(chip, sector, cells);
  for (std::size_t i = 0; i < kRawSectorBytes; ++i) cells[i] &= in[i];
  SectorData data;
  SectorSpare spare;
  std::copy_n(cells.begin(), kDataBytes, data.begin());
  std::copy_n(cells.begin() + kDataBytes, kSpareBytes, spare.begin());
  MarkerParams params{spare[kSpareParams], spare[kSpareParams + 1], spare[kSpareParams + 2]};
  Store(chip, sector, data, spare, false, params);
}

void SimFlashArray::ProgramEcc(std::size_t chip, std::uint64_t sector,
                               std::span<const std::uint8_t, kDataBytes> data, const MarkerParams& params) {
  if (!SectorExists(chip, sector)) return;
  SectorData d;
  std::copy(data.begin(), data.end(), d.begin());
  if (IsErased(chip, sector)) {
    Store(chip, sector, d, SectorSpare{}, true, params);
    return;
  }
  std::array<std::uint8_t, kRawSectorBytes> raw;
  std::copy(d.begin(), d.end(), raw.begin());
  const SectorSpare spare = EccSpare(d, params);
  std::copy(spare.begin(), spare.end(), raw.begin() + kDataBytes);
  ProgramRaw(chip, sector, raw);
}

void SimFlashArray::Replace(std::size_t chip, std::uint64_t sector, std::span<const std::uint8_t, kDataBytes> data) {
  if (!SectorExists(chip, sector)) return;
  const MarkerParams params = Params(chip, sector);
  SectorData d;
  std::copy(data.begin(), data.end(), d.begin());
  Store(chip, sector, d, SectorSpare{}, true, params);
}

EccOutcome SimFlashArray::ReadEcc(std::size_t chip, std::uint64_t sector, std::span<std::uint8_t, kDataBytes> out,
                                  std::uint8_t bitLimit) const {
  const Block* b = FindBlock(chip, static_cast<std::uint32_t>(sector / sectorsPerBlock_));
  const auto index = static_cast<std::uint32_t>(sector % sectorsPerBlock_);
  if (b == nullptr || b->slots[index].content == 0) {
    std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
    return {EccStatus::NotEncoded, 0};
  }
  const Slot& s = b->slots[index];
  const SectorData& d = pool_->Get(s.content);
  std::copy(d.begin(), d.end(), out.begin());
  if (s.rawSpare == 0) return {EccStatus::Clean, 0};  // written through the ECC and untouched since
  return EccDecode(out, b->spares.at(index), bitLimit);
}

MarkerParams SimFlashArray::Params(std::size_t chip, std::uint64_t sector) const {
  const Block* b = FindBlock(chip, static_cast<std::uint32_t>(sector / sectorsPerBlock_));
  const auto index = static_cast<std::uint32_t>(sector % sectorsPerBlock_);
  if (b == nullptr || b->slots[index].content == 0) return {0xFF, 0xFF, 0xFF};
  return b->slots[index].params;
}

void SimFlashArray::ForEachProgrammed(std::size_t chip, std::uint64_t first, std::uint64_t end,
                                      const std::function<bool(std::uint64_t sector)>& visit) const {
  if (chip >= chips_.size() || first >= end) return;
  const auto firstBlock = static_cast<std::uint32_t>(first / sectorsPerBlock_);
  for (auto it = chips_[chip].lower_bound(firstBlock); it != chips_[chip].end(); ++it) {
    const std::uint64_t base = std::uint64_t{it->first} * sectorsPerBlock_;
    if (base >= end) return;
    for (std::uint32_t i = 0; i < sectorsPerBlock_; ++i) {
      const std::uint64_t sector = base + i;
      if (sector < first || it->second->slots[i].content == 0) continue;
      if (sector >= end) return;
      if (!visit(sector)) return;
    }
  }
}

std::size_t SimFlashArray::MemoryBytes() const {
  std::size_t bytes = pool_->Live() * (sizeof(SectorData) + 48);
  for (const Chip& c : chips_) {
    for (const auto& [index, block] : c) {
      bytes += 64 + block->slots.size() * sizeof(Slot) + block->spares.size() * (sizeof(SectorSpare) + 32);
    }
  }
  return bytes;
}

std::size_t SimFlashArray::DistinctContents() const { return pool_->Live(); }

namespace {

constexpr char kMagic[] = "VIDUZA-SIM-CELLS-1";

void PutU32(std::ostream& out, std::uint32_t v) {
  std::array<char, 4> b{};
  for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.write(b.data(), 4);
}

bool GetU32(std::istream& in, std::uint32_t& v) {
  std::array<unsigned char, 4> b{};
  if (!in.read(reinterpret_cast<char*>(b.data()), 4)) return false;
  v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  return true;
}

}  // namespace

void SimFlashArray::Save(std::ostream& out) const {
  out.write(kMagic, sizeof kMagic);
  PutU32(out, static_cast<std::uint32_t>(chips_.size()));
  PutU32(out, sectorsPerBlock_);
  for (std::size_t c = 0; c < chips_.size(); ++c) {
    PutU32(out, blocksPerChip_[c]);
    PutU32(out, static_cast<std::uint32_t>(chips_[c].size()));
    for (const auto& [index, block] : chips_[c]) {
      PutU32(out, index);
      PutU32(out, block->programmed);
      for (std::uint32_t i = 0; i < sectorsPerBlock_; ++i) {
        const Slot& s = block->slots[i];
        if (s.content == 0) continue;
        PutU32(out, i);
        out.put(static_cast<char>(s.rawSpare));
        out.write(reinterpret_cast<const char*>(s.params.data()), 3);
        const SectorData& d = pool_->Get(s.content);
        out.write(reinterpret_cast<const char*>(d.data()), kDataBytes);
        if (s.rawSpare != 0) {
          const SectorSpare& sp = block->spares.at(i);
          out.write(reinterpret_cast<const char*>(sp.data()), kSpareBytes);
        }
      }
    }
  }
}

bool SimFlashArray::Load(std::istream& in) {
  std::array<char, sizeof kMagic> magic{};
  if (!in.read(magic.data(), magic.size()) || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return false;
  std::uint32_t chips = 0;
  std::uint32_t spb = 0;
  if (!GetU32(in, chips) || !GetU32(in, spb) || chips != chips_.size() || spb != sectorsPerBlock_) return false;
  for (std::size_t c = 0; c < chips_.size(); ++c) {
    for (const auto& [index, block] : chips_[c]) {
      for (const Slot& s : block->slots) pool_->Release(s.content);
    }
    chips_[c].clear();
  }
  for (std::size_t c = 0; c < chips; ++c) {
    std::uint32_t blocks = 0;
    std::uint32_t count = 0;
    if (!GetU32(in, blocks) || blocks != blocksPerChip_[c] || !GetU32(in, count)) return false;
    for (std::uint32_t n = 0; n < count; ++n) {
      std::uint32_t index = 0;
      std::uint32_t programmed = 0;
      if (!GetU32(in, index) || !GetU32(in, programmed) || index >= blocks || programmed > spb) return false;
      for (std::uint32_t k = 0; k < programmed; ++k) {
        std::uint32_t i = 0;
        if (!GetU32(in, i) || i >= spb) return false;
        const int raw = in.get();
        MarkerParams params{};
        SectorData data{};
        SectorSpare spare{};
        if (raw < 0 || !in.read(reinterpret_cast<char*>(params.data()), 3) ||
            !in.read(reinterpret_cast<char*>(data.data()), kDataBytes)) {
          return false;
        }
        if (raw != 0 && !in.read(reinterpret_cast<char*>(spare.data()), kSpareBytes)) return false;
        Store(c, std::uint64_t{index} * spb + i, data, spare, raw == 0, params);
      }
    }
  }
  return true;
}

}  // namespace viduza::platform::sim::flash
