#pragma once
// ContentPack: the sector contents of the disks stored in one folder, each
// distinct 512-byte content kept once on disk for all of them. A saved
// disk's cells name contents by their record number in the pack, so
// eighteen disks that received the same folder share one copy of its data.
//
//   FOLDER/contents.bin   a header, then records of 512 bytes
//   FOLDER/contents.hash  a header, then each record's 64-bit content hash
//
// The files only grow: a record is written once and never changes, so a
// disk saved earlier stays loadable whatever is appended after it. Records
// count once both files hold them whole (the data is written and flushed
// to the disk before its hash), so a save cut short leaves records that no
// saved disk names, cut away by the next save.
//
//   auto pack = ContentPack::Open(folder, true, &error);
//   {
//     ContentPack::Session s(*pack);            // one writer at a time
//     std::uint32_t r = s.FindOrAppend(hash, data);
//     s.Commit(&error);                         // before naming r anywhere
//   }
//   pack->Read(r, out);                         // any thread, no lock
//
// Thread-safe; sessions exclude each other within the process and, through
// a lock on the folder, across processes.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/flash/sector_ecc.h"

namespace viduza::platform::sim::flash {

class ContentPack : public std::enable_shared_from_this<ContentPack> {
 public:
  using PackId = std::array<std::uint8_t, 16>;
  static constexpr char kContentsFile[] = "contents.bin";
  static constexpr char kHashesFile[] = "contents.hash";

  // The pack kept in `folder`, made there when missing and `create` is set.
  // Opening the same folder again while a pack of it is alive gives the
  // same pack. nullptr with `error` set when the files are not a pack.
  static std::shared_ptr<ContentPack> Open(const std::filesystem::path& folder, bool create, std::string* error);

  ~ContentPack();
  ContentPack(const ContentPack&) = delete;
  ContentPack& operator=(const ContentPack&) = delete;

  // Made at random with the pack: a saved disk checks it found its own.
  const PackId& Id() const { return id_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // Records that a saved disk may name: 0 .. Records()-1.
  std::uint32_t Records() const { return committed_.load(std::memory_order_acquire); }
  std::uint64_t HashOf(std::uint32_t record) const;
  // False when the record is not there or cannot be read.
  bool Read(std::uint32_t record, SectorData& out) const;

  // One save into the pack: holds its writer lock while alive.
  class Session {
   public:
    explicit Session(ContentPack& pack);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // False (and `error` set) when the pack cannot be written to.
    bool Ok(std::string* error) const;
    ContentPack& Pack() const { return pack_; }
    // The record holding `data`, appended when the pack has none.
    std::uint32_t FindOrAppend(std::uint64_t hash, const SectorData& data);
    // Writes what was appended through to the disk; only then may a saved
    // disk name the new records.
    bool Commit(std::string* error);

   private:
    ContentPack& pack_;
    std::unique_lock<std::mutex> lock_;
    bool locked_ = false;
  };

 private:
  ContentPack(std::filesystem::path folder, int folderFd);
  bool OpenFiles(bool create, std::string* error);
  bool Refresh(std::string* error);
  bool CatchUp(std::string* error);
  bool LockFolder();
  void UnlockFolder();
  std::optional<std::uint32_t> Find(std::uint64_t hash, const SectorData& data);
  void Index(std::uint32_t record);
  std::size_t HashCount() const;  // committed and appended

  std::filesystem::path folder_;
  int folderFd_ = -1;
  int contentsFd_ = -1;
  int hashesFd_ = -1;
  PackId id_{};

  std::atomic<std::uint32_t> committed_{0};
  mutable std::mutex hashMutex_;
  std::vector<std::uint64_t> hashes_;  // by record, committed and pending

  // The writer's own, under writer_.
  std::mutex writer_;
  std::string failure_;                   // set when a write failed: no more sessions
  std::vector<SectorData> pending_;       // appended since the last commit
  std::vector<std::uint32_t> table_;      // open addressing over hashes_, built when first needed
  std::size_t tableUsed_ = 0;
};

}  // namespace viduza::platform::sim::flash
