#pragma once
// ContentStore: the 512-byte sector contents of every simulated disk of the
// process, each distinct content held once with a count of the cells that
// hold it, and freed when the last of them lets it go. Eighteen disks that
// receive the same folder so keep one copy of its data between them.
//
//   ContentStore& store = ContentStore::Shared();
//   const ContentId id = store.Intern(data);   // one more holder of `data`
//   store.Get(id);                             // the bytes, while held
//   store.Release(id);                         // one holder fewer
//
// Thread-safe: the contents are spread over shards by hash, each with its
// own lock; Get takes no lock (a held content never moves or changes).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/sim/flash/sector_ecc.h"

namespace viduza::platform::sim::flash {

// 0 is never handed out: it stands for an erased sector.
using ContentId = std::uint32_t;

class ContentStore {
 public:
  // Ids fit in this many bits, so that a cell can pack one with its index
  // and marker parameters into 64 bits.
  static constexpr unsigned kIdBits = 29;

  ContentStore();
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  // The store all simulated disks of the process share.
  static ContentStore& Shared();

  // The id of `data`, added when new; the caller holds one reference.
  ContentId Intern(const SectorData& data);
  // One more reference to a held content.
  void Retain(ContentId id);
  // One reference fewer; the content is freed with its last. 0 is ignored.
  void Release(ContentId id);
  // The bytes of a held content.
  const SectorData& Get(ContentId id) const;

  // Distinct contents held, and the memory they take with their bookkeeping
  // (an estimate).
  std::size_t LiveContents() const;
  std::size_t MemoryBytes() const;

 private:
  static constexpr unsigned kShardBits = 4;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  // Entries of a shard live in chunks that double in size (the first holds
  // kFirstChunk), so that an entry never moves and Get needs no lock.
  static constexpr std::size_t kFirstChunk = 1024;
  static constexpr std::size_t kChunks = 32;

  struct Entry {
    std::unique_ptr<SectorData> data;
    std::uint64_t hash = 0;
    std::uint32_t refs = 0;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::array<std::atomic<Entry*>, kChunks> chunks{};
    std::uint32_t used = 0;  // entries handed out so far (live or free)
    std::vector<std::uint32_t> free;
    std::unordered_multimap<std::uint64_t, std::uint32_t> index;  // hash -> local index
    std::size_t live = 0;
  };

  static Entry& At(const Shard& shard, std::uint32_t local);
  Entry& EntryOf(ContentId id) const;

  std::array<Shard, kShards> shards_;
};

}  // namespace viduza::platform::sim::flash
