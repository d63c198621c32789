/*
 * Keeps one reference-counted copy of each distinct 512-byte sector content, spread over sixteen
 * shards by the low bits of its hash. An id packs the entry's index within its shard above the
 * shard number. Intern and Adopt find or add an entry under the shard's lock, Retain and Release
 * move its count, and an entry whose count reaches zero goes on the shard's free list for reuse.
 * Adopted entries hold only a pack record until Loaded reads their bytes, after which Get returns
 * them without locking.
 */
#include "platform/sim/flash/content_store.h"

#include <bit>
#include <optional>
#include <stdexcept>

namespace viduza::platform::sim::flash {

ContentStore::ContentStore() {
  // Id 0 (shard 0, entry 0) means "erased" and is never handed out.
  shards_[0].used = 1;
}

ContentStore::~ContentStore() {
  for (Shard& shard : shards_) {
    for (std::size_t c = 0; c < kChunks; ++c) {
      Entry* chunk = shard.chunks[c].load();
      if (chunk == nullptr) continue;
      // Chunk c was allocated with kFirstChunk << c entries, so this covers every entry in it,
      // free ones included, whose data Release already set to null.
      for (std::size_t i = 0; i < (kFirstChunk << c); ++i) delete chunk[i].data.load();
      delete[] chunk;
    }
  }
}

ContentStore& ContentStore::Shared() {
  // Never destroyed: disks held in static objects may release contents
  // during the process's exit.
  static ContentStore* const store = new ContentStore();
  return *store;
}

// Chunk c starts at local kFirstChunk·(2^c − 1). For local 1500, slot is 2 and bit_width gives 2,
// so chunk 1, starting at 1024, entry 476; local 3072 gives slot 4, chunk 2, starting at 3072,
// entry 0.
ContentStore::Entry& ContentStore::At(const Shard& shard, std::uint32_t local) {
  const std::uint64_t slot = local / kFirstChunk + 1;
  const unsigned chunk = static_cast<unsigned>(std::bit_width(slot)) - 1;
  const std::uint64_t first = kFirstChunk * ((std::uint64_t{1} << chunk) - 1);
  return shard.chunks[chunk].load(std::memory_order_acquire)[local - first];
}

ContentStore::Entry& ContentStore::EntryOf(ContentId id) const {
  return At(shards_[id & (kShards - 1)], id >> kShardBits);
}

ContentId ContentStore::NewEntry(Shard& shard, std::size_t s, std::uint64_t hash) {
  std::uint32_t local = 0;
  if (!shard.free.empty()) {
    local = shard.free.back();
    shard.free.pop_back();
  } else {
    local = shard.used;
    // Keeping locals below 2^(kIdBits − kShardBits) keeps local << kShardBits | s within kIdBits
    // bits.
    if (local >= (std::uint32_t{1} << (kIdBits - kShardBits))) {
      throw std::length_error("the simulated disks hold more distinct sector contents than they can address");
    }
    const std::uint64_t slot = local / kFirstChunk + 1;
    const unsigned chunk = static_cast<unsigned>(std::bit_width(slot)) - 1;
    if (shard.chunks[chunk].load(std::memory_order_relaxed) == nullptr) {
      // The chunk is published with release order before any id inside it is returned, so the
      // acquire load in At, reached from an unlocked Get, sees the allocated array.
      shard.chunks[chunk].store(new Entry[kFirstChunk << chunk], std::memory_order_release);
    }
    ++shard.used;
  }
  Entry& e = At(shard, local);
  e.hash = hash;
  e.refs = 1;
  shard.index.emplace(hash, local);
  ++shard.live;
  return static_cast<ContentId>(local << kShardBits | s);
}

const SectorData& ContentStore::Loaded(Shard& shard, Entry& e) {
  if (SectorData* d = e.data.load(std::memory_order_relaxed)) return *d;
  auto d = std::make_unique<SectorData>();
  // The record was in the pack when the content was adopted and records
  // never change; a read can only fail on a failing disk, and then the
  // sector reads as zeros (its ECC check reports it).
  if (!e.pack || !e.pack->Read(e.record, *d)) d->fill(0);
  ++shard.loaded;
  // Release order publishes the filled bytes to the acquire load in Get's unlocked path.
  e.data.store(d.get(), std::memory_order_release);
  return *d.release();
}

ContentId ContentStore::Intern(const SectorData& data) {
  const std::uint64_t h = DataHash(data);
  const std::size_t s = h & (kShards - 1);
  Shard& shard = shards_[s];
  std::lock_guard lock(shard.mutex);
  const auto range = shard.index.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    Entry& e = At(shard, it->second);
    if (Loaded(shard, e) == data) {
      ++e.refs;
      return static_cast<ContentId>(it->second << kShardBits | s);
    }
  }
  const ContentId id = NewEntry(shard, s, h);
  EntryOf(id).data.store(new SectorData(data), std::memory_order_release);
  ++shard.loaded;
  return id;
}

// The first pass matches by pack and record alone, so reloading a disk from the same folder reads
// nothing.
ContentId ContentStore::Adopt(const std::shared_ptr<ContentPack>& pack, std::uint32_t record) {
  const std::uint64_t h = pack->HashOf(record);
  const std::size_t s = h & (kShards - 1);
  Shard& shard = shards_[s];
  std::lock_guard lock(shard.mutex);
  const auto range = shard.index.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    Entry& e = At(shard, it->second);
    if (e.pack == pack && e.record == record) {
      ++e.refs;
      return static_cast<ContentId>(it->second << kShardBits | s);
    }
  }
  // Held already from elsewhere (written since, or from another folder):
  // compared by its bytes, read once.
  std::optional<SectorData> mine;
  for (auto it = range.first; it != range.second; ++it) {
    Entry& e = At(shard, it->second);
    if (!mine) {
      mine.emplace();
      // When the record cannot be read, no bytes can be compared, and the content becomes a new
      // entry whose bytes Loaded reads when first needed.
      if (!pack->Read(record, *mine)) break;
    }
    if (Loaded(shard, e) == *mine) {
      ++e.refs;
      // An entry held only in memory takes this pack as its home, so a later RecordIn into the
      // same pack returns the record without appending.
      if (!e.pack) {
        e.pack = pack;
        e.record = record;
      }
      return static_cast<ContentId>(it->second << kShardBits | s);
    }
  }
  const ContentId id = NewEntry(shard, s, h);
  Entry& e = EntryOf(id);
  e.pack = pack;
  e.record = record;
  return id;
}

// The caller's reference keeps the entry and its bytes in place, so data stays valid after the
// shard lock is dropped; FindOrAppend runs outside the lock because it may append to the pack.
std::uint32_t ContentStore::RecordIn(ContentId id, ContentPack::Session& session) {
  ContentPack& pack = session.Pack();
  Shard& shard = ShardOf(id);
  Entry& e = EntryOf(id);
  const SectorData* data = nullptr;
  std::uint64_t hash = 0;
  {
    std::lock_guard lock(shard.mutex);
    if (e.pack.get() == &pack) return e.record;
    data = &Loaded(shard, e);
    hash = e.hash;
  }
  const std::uint32_t record = session.FindOrAppend(hash, *data);
  std::lock_guard lock(shard.mutex);
  // Another thread may have attached a pack while the lock was dropped; the first one kept stays,
  // and the record returned is still this session's.
  if (!e.pack) {
    e.pack = pack.shared_from_this();
    e.record = record;
  }
  return record;
}

void ContentStore::Retain(ContentId id) {
  if (id == 0) return;
  Shard& shard = shards_[id & (kShards - 1)];
  std::lock_guard lock(shard.mutex);
  ++At(shard, id >> kShardBits).refs;
}

void ContentStore::Release(ContentId id) {
  if (id == 0) return;
  Shard& shard = shards_[id & (kShards - 1)];
  const std::uint32_t local = id >> kShardBits;
  // The bytes and the pack reference are moved into these locals so they are destroyed after the
  // shard lock is released.
  std::unique_ptr<SectorData> freed;
  std::shared_ptr<ContentPack> pack;
  {
    std::lock_guard lock(shard.mutex);
    Entry& e = At(shard, local);
    if (--e.refs != 0) return;
    const auto range = shard.index.equal_range(e.hash);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == local) {
        shard.index.erase(it);
        break;
      }
    }
    freed.reset(e.data.exchange(nullptr, std::memory_order_relaxed));
    if (freed) --shard.loaded;
    pack = std::move(e.pack);
    shard.free.push_back(local);
    --shard.live;
  }
}

// Only a content not yet read from its pack takes the lock.
const SectorData& ContentStore::Get(ContentId id) const {
  Entry& e = EntryOf(id);
  if (const SectorData* d = e.data.load(std::memory_order_acquire)) return *d;
  Shard& shard = ShardOf(id);
  std::lock_guard lock(shard.mutex);
  return Loaded(shard, e);
}

std::size_t ContentStore::LiveContents() const {
  std::size_t live = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    live += shard.live;
  }
  return live;
}

std::size_t ContentStore::LoadedContents() const {
  std::size_t loaded = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    loaded += shard.loaded;
  }
  return loaded;
}

std::size_t ContentStore::MemoryBytes() const {
  std::size_t bytes = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    // The data with its allocation, the index node and bucket, the entry.
    bytes += shard.loaded * (sizeof(SectorData) + 16) + shard.live * 40 + std::size_t{shard.used} * sizeof(Entry) +
             shard.free.capacity() * sizeof(std::uint32_t);
  }
  return bytes;
}

}  // namespace viduza::platform::sim::flash
