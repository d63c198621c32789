/*
 * Caches a whole FAT in one heap buffer that is filled lazily in 64-sector chunks: every entry
 * access goes through Get, which calls Load for the chunks it needs. Set edits the buffer in place
 * and marks the touched sectors in a per-sector dirty bitmap, and Flush later writes runs of dirty
 * sectors to the FAT copies and clears the bitmap. FreeClusters counts free entries once, and from
 * then on Set adjusts the count on every change between zero and nonzero. Allocate and FreeChain
 * change entries only through Set, so the count stays in step.
 */
#include "platform/sim/fatfs/fat_table.h"

#include <algorithm>
#include <span>

namespace viduza::platform::sim::fatfs {

// chunkLoaded_ holds one flag per 64-sector chunk, rounded up, so 130 sectors per FAT give 3
// chunks and the last covers 2 sectors. dirty_ holds one flag per sector. The buffer is not
// zeroed, so only loaded chunks hold meaningful bytes.
FatTable::FatTable(IBlockDevice& device, const FatGeometry& geometry)
    : device_(device),
      geometry_(geometry),
      maxCluster_(geometry.MaxCluster()),
      fatBytes_(std::size_t{geometry.sectorsPerFat} * kSectorBytes),
      bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(fatBytes_)),
      chunkLoaded_((geometry.sectorsPerFat + kChunkSectors - 1) / kChunkSectors, false),
      dirty_(geometry.sectorsPerFat, false) {}

// Reads each chunk that the byte range [offset, offset+bytes) overlaps and that is not loaded yet.
// The range must hold at least one byte.
FatError FatTable::Load(std::size_t offset, std::size_t bytes) {
  const std::size_t chunkBytes = std::size_t{kChunkSectors} * kSectorBytes;
  // With chunk size C bytes, a 2-byte FAT12 entry at offset C-1 spans chunks 0 and 1, so both are
  // loaded.
  for (std::size_t chunk = offset / chunkBytes; chunk <= (offset + bytes - 1) / chunkBytes; ++chunk) {
    if (chunkLoaded_[chunk]) continue;
    const std::size_t begin = chunk * chunkBytes;
    // The last chunk is short when the FAT's sector count is not a multiple of 64, so the length
    // is clamped to the buffer's end.
    const std::size_t length = std::min(chunkBytes, fatBytes_ - begin);
    const std::uint64_t lba = geometry_.FatLba(ReadCopy()) + begin / kSectorBytes;
    const BlockStatus st = device_.ReadSectors(lba, std::span<std::uint8_t>(bytes_.get() + begin, length));
    // Chunks loaded earlier in this call stay marked. The failing chunk stays unloaded and is read
    // again on the next access.
    if (st != BlockStatus::Ok) return ToFatError(st);
    chunkLoaded_[chunk] = true;
  }
  return FatError::Ok;
}

// Marks each sector the range overlaps, so a FAT12 entry that crosses a sector boundary dirties
// two sectors. dirtyCount_ counts each sector once, which lets Dirty and Flush test for changes
// without scanning.
void FatTable::MarkDirty(std::size_t offset, std::size_t bytes) {
  for (std::size_t s = offset / kSectorBytes; s <= (offset + bytes - 1) / kSectorBytes; ++s) {
    if (!dirty_[s]) {
      dirty_[s] = true;
      ++dirtyCount_;
    }
  }
}

// The return after the switch covers a type value outside the three enumerators.
std::uint32_t FatTable::EndOfChain() const {
  switch (geometry_.type) {
    case FatType::Fat12: return 0xFFF;
    case FatType::Fat16: return 0xFFFF;
    case FatType::Fat32: return 0x0FFFFFFF;
  }
  return 0x0FFFFFFF;
}

// Every value from the threshold up ends a chain, not only the exact value EndOfChain writes.
bool FatTable::IsEndOfChain(std::uint32_t value) const {
  switch (geometry_.type) {
    case FatType::Fat12: return value >= 0xFF8;
    case FatType::Fat16: return value >= 0xFFF8;
    case FatType::Fat32: return value >= 0x0FFFFFF8;
  }
  return true;
}

// Clusters past maxCluster_ are rejected, but 0 and 1 are allowed and read the reserved entries.
// FAT12 packs two 12-bit entries into 3 bytes. Cluster 5 is at offset 7; because 5 is odd, its
// value is the top 12 bits of the little-endian pair in bytes 7 and 8. Cluster 4 is at offset 6
// and takes the low 12 bits of bytes 6 and 7.
FatError FatTable::Get(std::uint32_t cluster, std::uint32_t& value) {
  if (cluster > maxCluster_) return FatError::Corrupt;
  const std::uint8_t* b = bytes_.get();
  switch (geometry_.type) {
    case FatType::Fat12: {
      const std::size_t off = cluster + cluster / 2;
      if (const FatError e = Load(off, 2); e != FatError::Ok) return e;
      const std::uint32_t pair = static_cast<std::uint32_t>(b[off] | b[off + 1] << 8);
      value = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
      return FatError::Ok;
    }
    case FatType::Fat16: {
      const std::size_t off = std::size_t{cluster} * 2;
      if (const FatError e = Load(off, 2); e != FatError::Ok) return e;
      value = static_cast<std::uint32_t>(b[off] | b[off + 1] << 8);
      return FatError::Ok;
    }
    case FatType::Fat32: {
      const std::size_t off = std::size_t{cluster} * 4;
      if (const FatError e = Load(off, 4); e != FatError::Ok) return e;
      // Only the low 28 bits carry the entry, and the mask hides the reserved top nibble from
      // callers.
      value = (static_cast<std::uint32_t>(b[off]) | static_cast<std::uint32_t>(b[off + 1]) << 8 |
               static_cast<std::uint32_t>(b[off + 2]) << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24) &
              0x0FFFFFFF;
      return FatError::Ok;
    }
  }
  return FatError::Corrupt;
}

// Clusters 0 and 1 cannot be written. Get runs first to load the entry's chunk and to capture the
// old value for the free-count update.
FatError FatTable::Set(std::uint32_t cluster, std::uint32_t value) {
  if (cluster < 2 || cluster > maxCluster_) return FatError::Corrupt;
  std::uint32_t old = 0;
  if (const FatError e = Get(cluster, old); e != FatError::Ok) return e;
  std::uint8_t* b = bytes_.get();
  switch (geometry_.type) {
    case FatType::Fat12: {
      const std::size_t off = cluster + cluster / 2;
      std::uint32_t pair = static_cast<std::uint32_t>(b[off] | b[off + 1] << 8);
      // An odd cluster keeps the pair's low nibble, which belongs to the even cluster before it.
      // An even cluster keeps the top nibble, which belongs to the odd cluster after it. Setting
      // cluster 5 to 0xABC when the pair is 0x1234 gives 0xABC4.
      pair = (cluster & 1) ? (pair & 0x000F) | (value & 0xFFF) << 4 : (pair & 0xF000) | (value & 0xFFF);
      b[off] = static_cast<std::uint8_t>(pair);
      b[off + 1] = static_cast<std::uint8_t>(pair >> 8);
      MarkDirty(off, 2);
      break;
    }
    case FatType::Fat16: {
      const std::size_t off = std::size_t{cluster} * 2;
      b[off] = static_cast<std::uint8_t>(value);
      b[off + 1] = static_cast<std::uint8_t>(value >> 8);
      MarkDirty(off, 2);
      break;
    }
    case FatType::Fat32: {
      const std::size_t off = std::size_t{cluster} * 4;
      // The top four bits are reserved and kept as they are.
      const std::uint32_t v = (value & 0x0FFFFFFF) | (static_cast<std::uint32_t>(b[off + 3]) & 0xF0) << 24;
      for (std::size_t i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
      MarkDirty(off, 4);
      break;
    }
  }
  // Only changes between zero and nonzero move the count. Before the first FreeClusters call there
  // is no count to adjust, so nothing is tracked.
  if (freeKnown_) {
    if (old == 0 && value != 0) --freeCount_;
    if (old != 0 && value == 0) ++freeCount_;
  }
  return FatError::Ok;
}

// Loads the whole table with one Load call, then counts the zero entries of clusters 2 through
// maxCluster_.
FatError FatTable::FreeClusters(std::uint32_t& count) {
  if (!freeKnown_) {
    if (const FatError e = Load(0, fatBytes_); e != FatError::Ok) return e;
    std::uint32_t free = 0;
    const std::uint8_t* b = bytes_.get();
    // FAT12 entries straddle bytes, so they are decoded through Get. The wider types are scanned
    // directly in the buffer.
    if (geometry_.type == FatType::Fat12) {
      for (std::uint32_t c = 2; c <= maxCluster_; ++c) {
        std::uint32_t v = 0;
        if (const FatError e = Get(c, v); e != FatError::Ok) return e;
        if (v == 0) ++free;
      }
    } else if (geometry_.type == FatType::Fat16) {
      // Starts at byte 4 to skip the entries of clusters 0 and 1, and stops at the entry of
      // maxCluster_ at offset maxCluster_*2.
      for (std::size_t off = 4; off <= std::size_t{maxCluster_} * 2; off += 2) {
        if ((b[off] | b[off + 1]) == 0) ++free;
      }
    } else {
      for (std::size_t off = 8; off <= std::size_t{maxCluster_} * 4; off += 4) {
        // Only the low nibble of the top byte is tested, so an entry with only reserved bits set
        // counts as free, as it does for Get.
        if ((b[off] | b[off + 1] | b[off + 2] | (b[off + 3] & 0x0F)) == 0) ++free;
      }
    }
    freeCount_ = free;
    freeKnown_ = true;
  }
  count = freeCount_;
  return FatError::Ok;
}

// Fails at once when the count is known to be zero. An out-of-range hint starts the search at 2.
// The loop runs maxCluster_-1 times, which visits each cluster from 2 to maxCluster_ once and
// wraps from maxCluster_ back to 2.
FatError FatTable::Allocate(std::uint32_t hint, std::uint32_t& cluster) {
  if (freeKnown_ && freeCount_ == 0) return FatError::DiskFull;
  if (hint < 2 || hint > maxCluster_) hint = 2;
  std::uint32_t c = hint;
  for (std::uint32_t n = 0; n < maxCluster_ - 1; ++n) {
    std::uint32_t v = 0;
    if (const FatError e = Get(c, v); e != FatError::Ok) return e;
    if (v == 0) {
      // The cluster becomes a one-cluster chain. Linking it after another cluster takes a separate
      // Set on that predecessor.
      if (const FatError e = Set(c, EndOfChain()); e != FatError::Ok) return e;
      cluster = c;
      // The hint moves just past the found cluster, wrapping to 2, and is what NextFreeHint
      // reports.
      nextFree_ = c == maxCluster_ ? 2 : c + 1;
      return FatError::Ok;
    }
    c = c == maxCluster_ ? 2 : c + 1;
  }
  // A full scan found nothing, so the count is fixed at zero even if it was never computed, and
  // later calls stop at the first check.
  freeKnown_ = true;
  freeCount_ = 0;
  return FatError::DiskFull;
}

// Appends each cluster before reading its entry. A link to 0, 1 or a value above maxCluster_ that
// is not end-of-chain fails IsDataCluster and returns Corrupt. A loop is caught by the length cap,
// since no chain can hold more clusters than the volume has. On an error, chain keeps the clusters
// read so far.
FatError FatTable::ReadChain(std::uint32_t first, std::vector<std::uint32_t>& chain) {
  chain.clear();
  std::uint32_t c = first;
  while (true) {
    if (!IsDataCluster(c) || chain.size() >= geometry_.clusterCount) return FatError::Corrupt;
    chain.push_back(c);
    std::uint32_t next = 0;
    if (const FatError e = Get(c, next); e != FatError::Ok) return e;
    if (IsEndOfChain(next)) return FatError::Ok;
    c = next;
  }
}

// A first value that is not a data cluster frees nothing. Each entry is read before it is zeroed,
// because zeroing loses the link. If a later Get or Set fails, the clusters already zeroed stay
// free in memory.
FatError FatTable::FreeChain(std::uint32_t first) {
  std::uint32_t c = first;
  while (IsDataCluster(c)) {
    std::uint32_t next = 0;
    if (const FatError e = Get(c, next); e != FatError::Ok) return e;
    if (next == 0) break;  // already free: a broken or looping chain ends here
    if (const FatError e = Set(c, 0); e != FatError::Ok) return e;
    // A next value that is neither end-of-chain nor a data cluster ends the walk at the while
    // test, after this cluster has been freed.
    if (IsEndOfChain(next)) break;
    c = next;
  }
  return FatError::Ok;
}

// Without mirroring only the active copy is written; with mirroring each of the numFats copies
// gets the same runs. The dirty flags are cleared only after all copies succeed. A failed write
// leaves every flag set, so the next Flush rewrites all of them, including copies already written.
FatError FatTable::Flush() {
  if (dirtyCount_ == 0) return FatError::Ok;
  const std::uint32_t sectors = geometry_.sectorsPerFat;
  for (std::uint32_t copy = 0; copy < geometry_.numFats; ++copy) {
    if (!geometry_.mirrorFats && copy != geometry_.activeFat) continue;
    std::uint32_t s = 0;
    while (s < sectors) {
      if (!dirty_[s]) {
        ++s;
        continue;
      }
      std::uint32_t end = s;
      while (end < sectors && dirty_[end]) ++end;
      const std::span<const std::uint8_t> run(bytes_.get() + std::size_t{s} * kSectorBytes,
                                              std::size_t{end - s} * kSectorBytes);
      if (const BlockStatus st = device_.WriteSectors(geometry_.FatLba(copy) + s, run); st != BlockStatus::Ok) {
        return ToFatError(st);
      }
      s = end;
    }
  }
  std::fill(dirty_.begin(), dirty_.end(), false);
  dirtyCount_ = 0;
  return FatError::Ok;
}

}  // namespace viduza::platform::sim::fatfs
