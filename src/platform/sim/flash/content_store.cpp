#include "platform/sim/flash/content_store.h"

#include <bit>
#include <stdexcept>

namespace viduza::platform::sim::flash {

ContentStore::ContentStore() {
  // Id 0 (shard 0, entry 0) means "erased" and is never handed out.
  shards_[0].used = 1;
}

ContentStore::~ContentStore() {
  for (Shard& shard : shards_) {
    for (std::atomic<Entry*>& chunk : shard.chunks) delete[] chunk.load();
  }
}

ContentStore& ContentStore::Shared() {
  // Never destroyed: disks held in static objects may release contents
  // during the process's exit.
  static ContentStore* const store = new ContentStore();
  return *store;
}

ContentStore::Entry& ContentStore::At(const Shard& shard, std::uint32_t local) {
  const std::uint64_t slot = local / kFirstChunk + 1;
  const unsigned chunk = static_cast<unsigned>(std::bit_width(slot)) - 1;
  const std::uint64_t first = kFirstChunk * ((std::uint64_t{1} << chunk) - 1);
  return shard.chunks[chunk].load(std::memory_order_acquire)[local - first];
}

ContentStore::Entry& ContentStore::EntryOf(ContentId id) const {
  return At(shards_[id & (kShards - 1)], id >> kShardBits);
}

ContentId ContentStore::Intern(const SectorData& data) {
  const std::uint64_t h = DataHash(data);
  const std::size_t s = h & (kShards - 1);
  Shard& shard = shards_[s];
  std::lock_guard lock(shard.mutex);
  const auto range = shard.index.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    Entry& e = At(shard, it->second);
    if (*e.data == data) {
      ++e.refs;
      return static_cast<ContentId>(it->second << kShardBits | s);
    }
  }
  std::uint32_t local = 0;
  if (!shard.free.empty()) {
    local = shard.free.back();
    shard.free.pop_back();
  } else {
    local = shard.used;
    if (local >= (std::uint32_t{1} << (kIdBits - kShardBits))) {
      throw std::length_error("the simulated disks hold more distinct sector contents than they can address");
    }
    const std::uint64_t slot = local / kFirstChunk + 1;
    const unsigned chunk = static_cast<unsigned>(std::bit_width(slot)) - 1;
    if (shard.chunks[chunk].load(std::memory_order_relaxed) == nullptr) {
      shard.chunks[chunk].store(new Entry[kFirstChunk << chunk], std::memory_order_release);
    }
    ++shard.used;
  }
  Entry& e = At(shard, local);
  e.data = std::make_unique<SectorData>(data);
  e.hash = h;
  e.refs = 1;
  shard.index.emplace(h, local);
  ++shard.live;
  return static_cast<ContentId>(local << kShardBits | s);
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
  std::unique_ptr<SectorData> freed;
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
    freed = std::move(e.data);
    shard.free.push_back(local);
    --shard.live;
  }
}

const SectorData& ContentStore::Get(ContentId id) const { return *EntryOf(id).data; }

std::size_t ContentStore::LiveContents() const {
  std::size_t live = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    live += shard.live;
  }
  return live;
}

std::size_t ContentStore::MemoryBytes() const {
  std::size_t bytes = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    // The data with its allocation, the index node and bucket, the entry.
    bytes += shard.live * (sizeof(SectorData) + 16 + 40) + std::size_t{shard.used} * sizeof(Entry) +
             shard.free.capacity() * sizeof(std::uint32_t);
  }
  return bytes;
}

}  // namespace viduza::platform::sim::flash
