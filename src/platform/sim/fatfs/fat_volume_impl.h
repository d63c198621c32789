#pragma once
// The inside of FatVolume (internal to the driver). Every member runs under
// `mutex`, taken by the public calls.

#include <array>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/sim/fatfs/fat_table.h"
#include "platform/sim/fatfs/fat_volume.h"

namespace viduza::platform::sim::fatfs {

// Passes calls to the unit and counts its failures, so that a change that
// failed half way can be noticed and the caches dropped.
class CountingDevice final : public IBlockDevice {
 public:
  explicit CountingDevice(std::shared_ptr<IBlockDevice> inner) : inner_(std::move(inner)) {}
  std::uint64_t SectorCount() const override { return inner_->SectorCount(); }
  bool IsWriteProtected() const override { return inner_->IsWriteProtected(); }
  BlockStatus ReadSectors(std::uint64_t lba, std::span<std::uint8_t> buffer) override {
    return Count(inner_->ReadSectors(lba, buffer));
  }
  BlockStatus WriteSectors(std::uint64_t lba, std::span<const std::uint8_t> data) override {
    return Count(inner_->WriteSectors(lba, data));
  }
  std::uint64_t Failures() const { return failures_; }

 private:
  BlockStatus Count(BlockStatus st) {
    if (st != BlockStatus::Ok) ++failures_;
    return st;
  }
  std::shared_ptr<IBlockDevice> inner_;
  std::uint64_t failures_ = 0;
};

using SectorBytes = std::array<std::uint8_t, kSectorBytes>;

// A directory read into memory: its sectors, its bytes and its entries.
struct LoadedDir {
  std::uint32_t cluster = 0;              // first cluster; 0 = the fixed root of FAT12/16
  std::vector<std::uint32_t> clusters;    // its chain (cluster directories)
  std::vector<std::uint8_t> bytes;
  DirListing listing;
};

// A file open through one or more handles.
struct FileNode {
  std::uint32_t dirCluster = 0;   // where its entry lives
  std::uint32_t slot = 0;
  std::uint64_t entryLba = 0;
  std::uint32_t entryOffset = 0;  // of the entry within that sector
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;
  std::uint8_t attributes = 0;
  std::vector<std::uint32_t> chain;
  bool chainLoaded = false;
  bool stale = false;             // re-read the entry before use
  std::uint32_t opens = 0;        // handles on it
};

struct OpenFile {
  std::shared_ptr<FileNode> node;
  std::uint64_t position = 0;
  bool read = false;
  bool write = false;
  bool shareRead = false;
  bool shareWrite = false;
};

// What a path leads to.
struct Resolved {
  bool isRoot = false;     // the path names the root directory
  bool found = false;      // the last part exists in `parent`
  LoadedDir parent;
  DirRecord record;
  std::u16string name;     // the last part, cleaned
};

struct FatVolume::Impl {
  Impl(std::shared_ptr<IBlockDevice> dev, const FatGeometry& g, MountOptions options);

  mutable std::mutex mutex;
  CountingDevice device;
  FatGeometry geometry;
  MountOptions options;
  std::unique_ptr<FatTable> fat;
  std::unordered_map<std::uint64_t, SectorBytes> metaCache;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<FileNode>> nodes;
  std::unordered_map<FileHandle, OpenFile> handles;
  FileHandle nextHandle = 1;
  bool dismounted = false;
  std::uint32_t fsInfoFreeWritten = 0xFFFFFFFF;
  std::uint32_t fsInfoNextWritten = 0xFFFFFFFF;

  bool Fat32() const { return geometry.type == FatType::Fat32; }
  std::uint32_t RootCluster() const { return Fat32() ? geometry.rootCluster : 0; }
  FatStamp Now() const;

  // Metadata sectors (directories, FSInfo) go through a small cache.
  FatError ReadMeta(std::uint64_t lba, std::span<std::uint8_t> out);
  FatError WriteMeta(std::uint64_t lba, std::span<const std::uint8_t> data);
  void ForgetMeta(std::uint64_t lba, std::uint64_t count);
  // After the unit failed during a change: drop every cache.
  void Resync();
  // Runs a change; when the unit failed during it, resynchronises.
  template <typename F>
  FatError Change(F&& f) {
    const std::uint64_t before = device.Failures();
    const FatError e = f();
    if (device.Failures() != before) Resync();
    return e;
  }

  // Paths and directories.
  FatError SplitPath(std::string_view path, std::vector<std::u16string>& parts) const;
  FatError Resolve(std::string_view path, Resolved& out);
  FatError LoadDir(std::uint32_t cluster, LoadedDir& dir);
  FatError DirClusterOf(const DirRecord& record, std::uint32_t& cluster) const;
  std::uint64_t SlotLba(const LoadedDir& dir, std::uint32_t slot) const;
  FatError WriteSlots(LoadedDir& dir, std::uint32_t first, std::uint32_t count);
  FatError AddEntry(LoadedDir& dir, std::u16string_view name, std::uint8_t attributes, std::uint32_t firstCluster,
                    DirRecord& created);
  FatError ExtendDir(LoadedDir& dir, std::uint32_t clusters);
  FatError MarkDeleted(LoadedDir& dir, const DirRecord& record);
  DirEntryInfo ToInfo(const DirRecord& record) const;

  // Open files.
  FatError CheckHandle(FileHandle handle, OpenFile*& file);
  FatError Fresh(FileNode& node);
  FatError LoadChain(FileNode& node);
  FatError UpdateEntry(FileNode& node, bool touch);
  FatError Truncate(FileNode& node, std::uint32_t newSize);
  FatError GrowChain(FileNode& node, std::uint64_t end);
  FatError WriteData(FileNode& node, std::uint64_t offset, std::span<const std::uint8_t> data);
  FatError ReadData(FileNode& node, std::uint64_t offset, std::span<std::uint8_t> out);
  // Writes `data` at `offset` (allocating), zero-filling any gap before it.
  FatError WriteAt(FileNode& node, std::uint64_t offset, std::span<const std::uint8_t> data, std::size_t& written);
  FatError ExtendWithZeros(FileNode& node, std::uint64_t newSize);

  // Writes the FAT copies and, on FAT32, the FSInfo sector.
  FatError Commit();
  FatError WriteFsInfo();

  FatError OpenLocked(std::string_view path, const OpenOptions& options, FileHandle& handle, bool* existed);
  FatError MakeDirLocked(std::string_view path);
  FatError RemoveLocked(std::string_view path, bool directory);
  FatError SetAttributesLocked(std::string_view path, std::uint8_t attributes);
};

}  // namespace viduza::platform::sim::fatfs
