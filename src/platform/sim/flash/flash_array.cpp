/*
 * Simulates flash chips as per-block vectors of 64-bit cells kept sorted by index, each packing a
 * sector's index in its block, a raw flag, three marker parameter bytes and the ContentId of its
 * 512 data bytes in the shared ContentStore. Only programmed sectors have a cell, so an erased
 * sector costs nothing and reads as all ones. Cells written through the ECC derive their spare
 * bytes from data and parameters; raw-programmed cells keep their spare in rawSpares_, keyed by
 * chip and sector. Each cell owns one store reference, dropped on overwrite, erase, Clear or
 * destruction. SaveCells and LoadCells persist cells that name records in a ContentPack;
 * LoadWithContents reads the older form with contents inline.
 */
#include "platform/sim/flash/flash_array.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace viduza::platform::sim::flash {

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

// Each chip starts as blocksPerChip empty blocks, that is, fully erased.
SimFlashArray::SimFlashArray(std::vector<std::uint32_t> blocksPerChip, std::uint32_t sectorsPerBlock,
                             ContentStore& store)
    : blocksPerChip_(std::move(blocksPerChip)), sectorsPerBlock_(sectorsPerBlock), store_(store) {
  if (sectorsPerBlock_ == 0 || sectorsPerBlock_ > kMaxSectorsPerBlock) {
    throw std::invalid_argument("a flash block has 1 to 1024 sectors");
  }
  chips_.reserve(blocksPerChip_.size());
  for (const std::uint32_t blocks : blocksPerChip_) chips_.emplace_back(blocks);
}

// Clear hands every cell's reference back to the store, which outlives the array.
SimFlashArray::~SimFlashArray() { Clear(); }

// The index sits in the top bits, so comparing cells as integers orders them by index, which the
// lower_bound searches in FindCell and Place rely on; the content id sits unshifted in the lowest
// bits.
SimFlashArray::Cell SimFlashArray::Pack(std::uint32_t index, bool raw, const MarkerParams& params,
                                        ContentId content) {
  const Cell p = Cell{params[0]} << 16 | Cell{params[1]} << 8 | params[2];
  return Cell{index} << kIndexShift | (raw ? kRawBit : 0) | p << kParamsShift | content;
}

MarkerParams SimFlashArray::ParamsOf(Cell c) {
  const Cell p = c >> kParamsShift;
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
}

void SimFlashArray::Clear() {
  for (std::vector<Block>& chip : chips_) {
    for (Block& b : chip) {
      for (const Cell c : b) store_.Release(ContentOf(c));
      // Swapping with an empty Block gives its capacity back, which clear() would keep.
      Block().swap(b);
    }
  }
  rawSpares_.clear();
  programmed_ = 0;
}

std::uint32_t SimFlashArray::BlocksOfChip(std::size_t chip) const {
  return chip < blocksPerChip_.size() ? blocksPerChip_[chip] : 0;
}

// Program calls return without effect for sectors past the chip's blocks.
bool SimFlashArray::SectorExists(std::size_t chip, std::uint64_t sector) const {
  return sector / sectorsPerBlock_ < BlocksOfChip(chip);
}

const SimFlashArray::Block* SimFlashArray::FindBlock(std::size_t chip, std::uint32_t block) const {
  if (chip >= chips_.size() || block >= chips_[chip].size()) return nullptr;
  return &chips_[chip][block];
}

const SimFlashArray::Cell* SimFlashArray::FindCell(std::size_t chip, std::uint64_t sector) const {
  const Block* b = FindBlock(chip, static_cast<std::uint32_t>(sector / sectorsPerBlock_));
  if (b == nullptr || b->empty()) return nullptr;
  // The key's fields below the index are zero, so it compares no greater than any cell of that
  // index and lower_bound lands on that cell when present.
  const Cell key = Cell{static_cast<std::uint32_t>(sector % sectorsPerBlock_)} << kIndexShift;
  // Cells are mostly programmed in order: the last one is the likeliest.
  if ((b->back() & ~((Cell{1} << kIndexShift) - 1)) == key) return &b->back();
  const auto it = std::lower_bound(b->begin(), b->end(), key);
  if (it == b->end() || (*it >> kIndexShift) != (key >> kIndexShift)) return nullptr;
  return &*it;
}

// Raw spares live outside the cells, so each raw cell's entry is dropped as well; programmed_
// counts cells over the whole array.
void SimFlashArray::EraseBlock(std::size_t chip, std::uint32_t block) {
  if (chip >= chips_.size() || block >= chips_[chip].size()) return;
  Block& b = chips_[chip][block];
  const std::uint64_t base = std::uint64_t{block} * sectorsPerBlock_;
  for (const Cell c : b) {
    store_.Release(ContentOf(c));
    if ((c & kRawBit) != 0) rawSpares_.erase(SpareKey(chip, base + IndexOf(c)));
  }
  programmed_ -= b.size();
  Block().swap(b);
}

bool SimFlashArray::IsErased(std::size_t chip, std::uint64_t sector) const { return FindCell(chip, sector) == nullptr; }

bool SimFlashArray::BlockIsErased(std::size_t chip, std::uint32_t block) const {
  const Block* b = FindBlock(chip, block);
  return b == nullptr || b->empty();
}

SectorSpare SimFlashArray::SpareOf(std::size_t chip, std::uint64_t sector, Cell c) const {
  if ((c & kRawBit) != 0) return rawSpares_.at(SpareKey(chip, sector));
  return EccSpare(store_.Get(ContentOf(c)), ParamsOf(c));
}

void SimFlashArray::ReadRaw(std::size_t chip, std::uint64_t sector,
                            std::span<std::uint8_t, kRawSectorBytes> out) const {
  const Cell* c = FindCell(chip, sector);
  if (c == nullptr) {
    std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
    return;
  }
  const SectorData& d = store_.Get(ContentOf(*c));
  std::copy(d.begin(), d.end(), out.begin());
  const SectorSpare s = SpareOf(chip, sector, *c);
  std::copy(s.begin(), s.end(), out.begin() + kDataBytes);
}

void SimFlashArray::Store(std::size_t chip, std::uint64_t sector, const SectorData& data, const SectorSpare& spare,
                          bool standard, const MarkerParams& params) {
  // Only raw programs can take this return: ECC writes and Replace pass a zeroed spare, which
  // never equals the erased one, so an all-ones raw program over an erased sector leaves no cell.
  if (data == ErasedData() && spare == ErasedSpare() && IsErased(chip, sector)) return;  // all ones leave the cells erased
  Place(chip, sector, store_.Intern(data), spare, standard, params);
}

// The content's reference passes to the cell and an overwritten cell's old content is released;
// when cells arrive in index order, b.back() < key appends without searching.
void SimFlashArray::Place(std::size_t chip, std::uint64_t sector, ContentId content, const SectorSpare& spare,
                          bool standard, const MarkerParams& params) {
  const auto index = static_cast<std::uint32_t>(sector % sectorsPerBlock_);
  Block& b = chips_[chip][sector / sectorsPerBlock_];
  const Cell key = Cell{index} << kIndexShift;
  auto it = b.empty() || b.back() < key ? b.end() : std::lower_bound(b.begin(), b.end(), key);
  const bool present = it != b.end() && IndexOf(*it) == index;
  const Cell cell = Pack(index, !standard, params, content);
  if (present) {
    store_.Release(ContentOf(*it));
    *it = cell;
  } else {
    b.insert(it, cell);
    ++programmed_;
  }
  // A standard cell's spare is recomputed from data and params, so a raw spare kept from before is
  // dropped.
  if (standard) {
    rawSpares_.erase(SpareKey(chip, sector));
  } else {
    rawSpares_[SpareKey(chip, sector)] = spare;
  }
}

// Programming only clears bits: the new bytes are ANDed into what the sector holds, all ones when
// erased, so a byte 0xF0 programmed with 0x3C becomes 0x30. The result is stored raw, with params
// read from the spare at kSpareParams, so ReadEcc decodes it against that spare.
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

// An erased sector gets a standard cell with no kept spare and reads back Clean; over a programmed
// sector the data and its ECC spare are ANDed in through ProgramRaw, leaving a raw cell whose ECC
// may no longer match.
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

// Overwrites the data outright rather than by AND, keeping the sector's marker parameters (all
// 0xFF when erased) and making it a standard cell.
void SimFlashArray::Replace(std::size_t chip, std::uint64_t sector, std::span<const std::uint8_t, kDataBytes> data) {
  if (!SectorExists(chip, sector)) return;
  const MarkerParams params = Params(chip, sector);
  SectorData d;
  std::copy(data.begin(), data.end(), d.begin());
  Store(chip, sector, d, SectorSpare{}, true, params);
}

EccOutcome SimFlashArray::ReadEcc(std::size_t chip, std::uint64_t sector, std::span<std::uint8_t, kDataBytes> out,
                                  std::uint8_t bitLimit) const {
  const Cell* c = FindCell(chip, sector);
  if (c == nullptr) {
    std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
    return {EccStatus::NotEncoded, 0};
  }
  const SectorData& d = store_.Get(ContentOf(*c));
  std::copy(d.begin(), d.end(), out.begin());
  // Raw cells decode the copied bytes in out against their kept spare, limited by bitLimit.
  if ((*c & kRawBit) == 0) return {EccStatus::Clean, 0};  // written through the ECC and untouched since
  return EccDecode(out, rawSpares_.at(SpareKey(chip, sector)), bitLimit);
}

MarkerParams SimFlashArray::Params(std::size_t chip, std::uint64_t sector) const {
  const Cell* c = FindCell(chip, sector);
  return c == nullptr ? MarkerParams{0xFF, 0xFF, 0xFF} : ParamsOf(*c);
}

// Visits programmed sectors in [first, end) in increasing order, since blocks are walked in order
// and cells are sorted by index; it stops at the first sector at or past end, or when visit
// returns false.
void SimFlashArray::ForEachProgrammed(std::size_t chip, std::uint64_t first, std::uint64_t end,
                                      const std::function<bool(std::uint64_t sector)>& visit) const {
  if (chip >= chips_.size() || first >= end) return;
  const std::vector<Block>& blocks = chips_[chip];
  for (auto block = static_cast<std::size_t>(first / sectorsPerBlock_); block < blocks.size(); ++block) {
    const std::uint64_t base = std::uint64_t{block} * sectorsPerBlock_;
    if (base >= end) return;
    for (const Cell c : blocks[block]) {
      const std::uint64_t sector = base + IndexOf(c);
      if (sector < first) continue;
      if (sector >= end) return;
      if (!visit(sector)) return;
    }
  }
}

std::size_t SimFlashArray::MemoryBytes() const {
  // An estimate: fixed overheads per map node and per allocated block, as in
  // ContentStore::MemoryBytes.
  std::size_t bytes = rawSpares_.size() * (sizeof(SectorSpare) + 40);
  for (const std::vector<Block>& chip : chips_) {
    bytes += chip.capacity() * sizeof(Block);
    for (const Block& b : chip) bytes += b.capacity() * sizeof(Cell) + (b.empty() ? 0 : 16);
  }
  return bytes;
}

std::uint64_t SimFlashArray::ProgrammedSectors() const { return programmed_; }

namespace {

// The cells with their contents inline (written by earlier versions; still
// read), and the cells naming their contents by record in a ContentPack.
constexpr char kMagic[] = "VIDUZA-SIM-CELLS-1";
constexpr char kRefsMagic[] = "VIDUZA-SIM-CELLS-2";

// Little-endian, low byte first, as GetU32 reads it.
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

// Seven bits a byte, lowest group first, high bit set while more follow: 300 becomes 0xAC 0x02.
void PutVarint(std::ostream& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.put(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.put(static_cast<char>(v));
}

// Fails at end of input, or when ten bytes pass with the high bit still set.
bool GetVarint(std::istream& in, std::uint64_t& v) {
  v = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    const int c = in.get();
    if (c < 0) return false;
    v |= std::uint64_t(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// ZigZag maps 0, −1, 1, −2 to 0, 1, 2, 3, so small backward steps between records stay one byte.
std::uint64_t ZigZag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
std::int64_t UnZigZag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

// A cell's flags in the record form.
constexpr int kFlagRaw = 1;
constexpr int kFlagParams = 2;  // marker parameters follow (else those of the cell before)

}  // namespace

// Cells run in order and mostly name records in order, so each gives the
// step from the one before: about three bytes a sector.
bool SimFlashArray::SaveCells(std::ostream& out, ContentPack::Session& session) const {
  // sizeof includes the terminating NUL, which LoadCells reads back too.
  out.write(kRefsMagic, sizeof kRefsMagic);
  PutU32(out, static_cast<std::uint32_t>(chips_.size()));
  PutU32(out, sectorsPerBlock_);
  // lastRecord carries across blocks and chips, as in LoadCells. Cells 0, 1, 2 naming records 10,
  // 11, 12 write gaps 0, 0, 0 and record steps ZigZag(10) = 20, then 0 and 0.
  std::int64_t lastRecord = -1;
  for (std::size_t c = 0; c < chips_.size(); ++c) {
    const std::vector<Block>& blocks = chips_[c];
    PutU32(out, blocksPerChip_[c]);
    PutU32(out, static_cast<std::uint32_t>(
                    std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.empty(); })));
    for (std::size_t index = 0; index < blocks.size(); ++index) {
      const Block& block = blocks[index];
      if (block.empty()) continue;
      PutU32(out, static_cast<std::uint32_t>(index));
      PutVarint(out, block.size());
      std::int64_t lastIndex = -1;
      // Reset each block, as LoadCells does, so a block's first cell writes its params unless they
      // are all 0xFF.
      MarkerParams lastParams{0xFF, 0xFF, 0xFF};
      for (const Cell cell : block) {
        const MarkerParams params = ParamsOf(cell);
        const bool raw = (cell & kRawBit) != 0;
        // RecordIn may append to the session's pack; the records named here count only once the
        // caller commits the session.
        const std::int64_t record = store_.RecordIn(ContentOf(cell), session);
        PutVarint(out, static_cast<std::uint64_t>(IndexOf(cell) - lastIndex - 1));
        out.put(static_cast<char>((raw ? kFlagRaw : 0) | (params != lastParams ? kFlagParams : 0)));
        if (params != lastParams) out.write(reinterpret_cast<const char*>(params.data()), 3);
        PutVarint(out, ZigZag(record - lastRecord - 1));
        if (raw) {
          const SectorSpare& sp = rawSpares_.at(SpareKey(c, std::uint64_t{index} * sectorsPerBlock_ + IndexOf(cell)));
          out.write(reinterpret_cast<const char*>(sp.data()), kSpareBytes);
        }
        lastIndex = IndexOf(cell);
        lastParams = params;
        lastRecord = record;
      }
    }
  }
  // Reports only the stream's state; the session is still uncommitted here.
  return static_cast<bool>(out);
}

// Must read cells saved against this same pack: each record is checked against pack->Records(),
// the committed count, which is Adopt's precondition.
bool SimFlashArray::LoadCells(std::istream& in, const std::shared_ptr<ContentPack>& pack) {
  std::array<char, sizeof kRefsMagic> magic{};
  if (!in.read(magic.data(), magic.size()) || std::memcmp(magic.data(), kRefsMagic, sizeof kRefsMagic) != 0) {
    return false;
  }
  std::uint32_t chips = 0;
  std::uint32_t spb = 0;
  if (!GetU32(in, chips) || !GetU32(in, spb) || chips != chips_.size() || spb != sectorsPerBlock_) return false;
  // Geometry is checked before Clear, so a file for other chips or block sizes leaves the cells
  // untouched.
  Clear();
  const std::int64_t records = pack->Records();
  std::int64_t lastRecord = -1;
  for (std::size_t c = 0; c < chips; ++c) {
    std::uint32_t blocks = 0;
    std::uint32_t count = 0;
    if (!GetU32(in, blocks) || blocks != blocksPerChip_[c] || !GetU32(in, count) || count > blocks) return false;
    for (std::uint32_t n = 0; n < count; ++n) {
      std::uint32_t index = 0;
      std::uint64_t programmed = 0;
      if (!GetU32(in, index) || !GetVarint(in, programmed) || index >= blocks || programmed > spb) return false;
      std::int64_t lastIndex = -1;
      MarkerParams params{0xFF, 0xFF, 0xFF};
      for (std::uint64_t k = 0; k < programmed; ++k) {
        std::uint64_t step = 0;
        std::uint64_t recordStep = 0;
        SectorSpare spare{};
        // lastIndex + 1 + step is the new index; the checks keep it below spb, and as indices
        // strictly rise no two cells share one and Place always appends.
        if (!GetVarint(in, step) || step >= spb || lastIndex + 1 + static_cast<std::int64_t>(step) >= spb) return false;
        const int flags = in.get();
        if (flags < 0 || (flags & ~(kFlagRaw | kFlagParams)) != 0) return false;
        if ((flags & kFlagParams) != 0 && !in.read(reinterpret_cast<char*>(params.data()), 3)) return false;
        if (!GetVarint(in, recordStep)) return false;
        const std::int64_t record = lastRecord + 1 + UnZigZag(recordStep);
        if (record < 0 || record >= records) return false;
        if ((flags & kFlagRaw) != 0 && !in.read(reinterpret_cast<char*>(spare.data()), kSpareBytes)) return false;
        lastIndex += 1 + static_cast<std::int64_t>(step);
        lastRecord = record;
        // Place hands the reference Adopt returns to the cell; raw cells keep the spare just read,
        // standard ones derive theirs.
        Place(c, std::uint64_t{index} * spb + static_cast<std::uint64_t>(lastIndex),
              store_.Adopt(pack, static_cast<std::uint32_t>(record)), spare, (flags & kFlagRaw) == 0, params);
      }
    }
  }
  return true;
}

// The older format: fixed-width fields and each cell's 512 bytes inline, interned through Store,
// so equal contents still end up shared.
bool SimFlashArray::LoadWithContents(std::istream& in) {
  std::array<char, sizeof kMagic> magic{};
  if (!in.read(magic.data(), magic.size()) || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return false;
  std::uint32_t chips = 0;
  std::uint32_t spb = 0;
  if (!GetU32(in, chips) || !GetU32(in, spb) || chips != chips_.size() || spb != sectorsPerBlock_) return false;
  Clear();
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
        // Any nonzero flag byte makes the cell raw, with its spare following the data.
        const int raw = in.get();
        MarkerParams params{};
        SectorData data{};
        SectorSpare spare{};
        if (raw < 0 || !in.read(reinterpret_cast<char*>(params.data()), 3) ||
            !in.read(reinterpret_cast<char*>(data.data()), kDataBytes)) {
          return false;
        }
        if (raw != 0 && !in.read(reinterpret_cast<char*>(spare.data()), kSpareBytes)) return false;
        // Here i is the sector's absolute index in its block, not a step from the cell before.
        Store(c, std::uint64_t{index} * spb + i, data, spare, raw == 0, params);
      }
    }
  }
  return true;
}

}  // namespace viduza::platform::sim::flash
