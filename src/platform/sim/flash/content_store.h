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
// A content can also live in a folder's ContentPack: a disk loaded from a
// folder holds its contents by record (Adopt) and reads each one from the
// pack the first time it is needed; a disk saved into a folder names each
// content by its record there (RecordIn), appending the ones the pack lacks.
//
// Thread-safe: the contents are spread over shards by hash, each with its
// own lock; Get takes no lock once a content is in memory (a held content
// never moves or changes).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/sim/flash/content_pack.h"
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
  // The bytes of a held content (read from its pack when not yet in memory).
  const SectorData& Get(ContentId id) const;

  // The id of the content in `record` of `pack`, added (not yet read) when
  // new; the caller holds one reference. Record < pack->Records().
  ContentId Adopt(const std::shared_ptr<ContentPack>& pack, std::uint32_t record);
  // The record of a held content in the session's pack, appended when the
  // pack lacks it. The record counts once the session commits.
  std::uint32_t RecordIn(ContentId id, ContentPack::Session& session);

  // Distinct contents held, those of them in memory, and the memory they
  // take with their bookkeeping (an estimate).
  std::size_t LiveContents() const;
  std::size_t LoadedContents() const;
  std::size_t MemoryBytes() const;

 private:
  static constexpr unsigned kShardBits = 4;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
  // Entries of a shard live in chunks that double in size (the first holds
  // kFirstChunk), so that an entry never moves and Get needs no lock.
  static constexpr std::size_t kFirstChunk = 1024;
  static constexpr std::size_t kChunks = 32;

  struct Entry {
    std::atomic<SectorData*> data{nullptr};  // null until read from its pack
    std::uint64_t hash = 0;
    std::uint32_t refs = 0;
    std::uint32_t record = 0;            // in `pack`
    std::shared_ptr<ContentPack> pack;   // a folder that keeps it, if any
  };
  struct Shard {
    mutable std::mutex mutex;
    std::array<std::atomic<Entry*>, kChunks> chunks{};
    std::uint32_t used = 0;  // entries handed out so far (live or free)
    std::vector<std::uint32_t> free;
    std::unordered_multimap<std::uint64_t, std::uint32_t> index;  // hash -> local index
    std::size_t live = 0;
    std::size_t loaded = 0;
  };

  static Entry& At(const Shard& shard, std::uint32_t local);
  Entry& EntryOf(ContentId id) const;
  Shard& ShardOf(ContentId id) const { return const_cast<Shard&>(shards_[id & (kShards - 1)]); }
  // Under the shard's lock: the entry's bytes, read from its pack if need be.
  static const SectorData& Loaded(Shard& shard, Entry& e);
  // Under the shard's lock: a new entry, its index slot taken.
  ContentId NewEntry(Shard& shard, std::size_t s, std::uint64_t hash);

  std::array<Shard, kShards> shards_;
};

}  // namespace viduza::platform::sim::flash
