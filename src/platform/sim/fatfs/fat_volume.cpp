// FatVolume: mounting, caches, open files and the public calls.
#include "platform/sim/fatfs/fat_volume.h"

#include <algorithm>

#include "shared/byte_order.h"
#include "platform/sim/fatfs/fat_volume_impl.h"

namespace viduza::platform::sim::fatfs {
namespace {

// The cap on cached metadata sectors. When an insert would pass it, the whole cache is emptied
// instead of single entries being evicted.
constexpr std::size_t kMetaCacheSectors = 4096;
// These signatures, checked at offsets 0, 484 and 508, are what WriteFsInfo requires before it
// touches the FSInfo sector.
constexpr std::uint32_t kFsInfoLeadSig = 0x41615252;
constexpr std::uint32_t kFsInfoStrucSig = 0x61417272;
constexpr std::uint32_t kFsInfoTrailSig = 0xAA550000;
// The largest value 32 bits hold. Write and SetEndOfFile refuse positions beyond it.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFF;

// The year is clamped to 1980..2107 because the date field stores it as a 7-bit offset from 1980.
// The time field keeps seconds in 2-second steps, so the odd second goes into the extra field in
// 10 ms units. For 13.450 s, the time field stores 6 and the extra field stores 100 + 45 = 145.
FatStamp ToStamp(const LocalTime& t) {
  const std::uint16_t year = std::clamp<std::uint16_t>(t.year, 1980, 2107);
  FatStamp s;
  s.date = static_cast<std::uint16_t>((year - 1980) << 9 | (t.month & 0x0F) << 5 | (t.day & 0x1F));
  s.time = static_cast<std::uint16_t>((t.hour & 0x1F) << 11 | (t.minute & 0x3F) << 5 | ((t.second / 2) & 0x1F));
  s.tenths = static_cast<std::uint8_t>((t.second % 2) * 100 + std::min<std::uint16_t>(t.milliseconds, 999) / 10);
  return s;
}

}  // namespace

// Members are initialised in declaration order, and fat is built from device and geometry, so both
// must be declared before fat.
FatVolume::Impl::Impl(std::shared_ptr<IBlockDevice> dev, const FatGeometry& g, MountOptions opts)
    : device(std::move(dev)), geometry(g), options(std::move(opts)),
      fat(std::make_unique<FatTable>(device, geometry)) {}

// Without a clock, every stamp carries a fixed date of 1 January 2000.
FatStamp FatVolume::Impl::Now() const {
  if (options.clock) return ToStamp(options.clock->Now());
  LocalTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 1;
  return ToStamp(t);
}

// Fills only whole sectors of out. Cached sectors are copied one at a time, and each run of
// uncached sectors is read from the device in one call and then cached. For sectors 10 to 14 with
// 12 cached, it reads 10 and 11, copies 12, then reads 13 and 14.
FatError FatVolume::Impl::ReadMeta(std::uint64_t lba, std::span<std::uint8_t> out) {
  const std::size_t count = out.size() / kSectorBytes;
  std::size_t i = 0;
  while (i < count) {
    if (auto it = metaCache.find(lba + i); it != metaCache.end()) {
      std::copy(it->second.begin(), it->second.end(), out.begin() + static_cast<std::ptrdiff_t>(i * kSectorBytes));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < count && !metaCache.contains(lba + j)) ++j;
    const std::span<std::uint8_t> run = out.subspan(i * kSectorBytes, (j - i) * kSectorBytes);
    if (const BlockStatus st = device.ReadSectors(lba + i, run); st != BlockStatus::Ok) return ToFatError(st);
    // If the run would pass the cap, the cache is emptied first. A run longer than the cap is
    // returned but not cached, which the loop condition ensures.
    if (metaCache.size() + (j - i) > kMetaCacheSectors) metaCache.clear();
    for (std::size_t k = i; k < j && (j - i) <= kMetaCacheSectors; ++k) {
      std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(k * kSectorBytes), kSectorBytes,
                  metaCache[lba + k].begin());
    }
    i = j;
  }
  return FatError::Ok;
}

// The device write comes first, and the cache is updated only when it succeeds. On failure the
// sectors are dropped from the cache, so a later read goes to the device instead of returning
// bytes that may not match it.
FatError FatVolume::Impl::WriteMeta(std::uint64_t lba, std::span<const std::uint8_t> data) {
  const std::size_t count = data.size() / kSectorBytes;
  if (const BlockStatus st = device.WriteSectors(lba, data); st != BlockStatus::Ok) {
    ForgetMeta(lba, count);
    return ToFatError(st);
  }
  if (metaCache.size() + count > kMetaCacheSectors) metaCache.clear();
  for (std::size_t k = 0; k < count && count <= kMetaCacheSectors; ++k) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(k * kSectorBytes), kSectorBytes, metaCache[lba + k].begin());
  }
  return FatError::Ok;
}

// When the cache is empty the loop is skipped, which matters because count can be large.
void FatVolume::Impl::ForgetMeta(std::uint64_t lba, std::uint64_t count) {
  if (metaCache.empty()) return;
  for (std::uint64_t k = 0; k < count; ++k) metaCache.erase(lba + k);
}

// A new FatTable rereads the table lazily. The sentinel values make the next WriteFsInfo write
// again. Each open node is marked stale and its chain is dropped, so it is reloaded before use.
// Handles stay valid.
void FatVolume::Impl::Resync() {
  fat = std::make_unique<FatTable>(device, geometry);
  metaCache.clear();
  fsInfoFreeWritten = 0xFFFFFFFF;
  fsInfoNextWritten = 0xFFFFFFFF;
  for (auto& [key, node] : nodes) {
    node->stale = true;
    node->chainLoaded = false;
    node->chain.clear();
  }
}

// On FAT32 with an FSInfo sector, the free count is computed before Flush, because WriteFsInfo
// does nothing until the count is known. The table is flushed before FSInfo is written.
FatError FatVolume::Impl::Commit() {
  if (fat->Dirty()) {
    if (Fat32() && geometry.fsInfoSector != 0) {
      std::uint32_t free = 0;
      if (const FatError e = fat->FreeClusters(free); e != FatError::Ok) return e;
    }
    if (const FatError e = fat->Flush(); e != FatError::Ok) return e;
  }
  return WriteFsInfo();
}

// Stores the free count at offset 488 and the hint at 492, and only when this pair differs from
// what was last written. The sector is read and changed in place, so its other bytes are kept.
FatError FatVolume::Impl::WriteFsInfo() {
  if (!Fat32() || geometry.fsInfoSector == 0 || !fat->FreeCountKnown()) return FatError::Ok;
  std::uint32_t free = 0;
  if (const FatError e = fat->FreeClusters(free); e != FatError::Ok) return e;
  const std::uint32_t next = fat->NextFreeHint();
  if (free == fsInfoFreeWritten && next == fsInfoNextWritten) return FatError::Ok;
  const std::uint64_t lba = geometry.volumeStart + geometry.fsInfoSector;
  SectorBytes sector{};
  if (const FatError e = ReadMeta(lba, sector); e != FatError::Ok) return e;
  // A sector without the signatures is no FSInfo sector; it is left alone.
  if (GetU32Le(sector, 0) != kFsInfoLeadSig || GetU32Le(sector, 484) != kFsInfoStrucSig ||
      GetU32Le(sector, 508) != kFsInfoTrailSig) {
    return FatError::Ok;
  }
  SetU32Le(sector, 488, free);
  SetU32Le(sector, 492, next);
  if (const FatError e = WriteMeta(lba, sector); e != FatError::Ok) return e;
  fsInfoFreeWritten = free;
  fsInfoNextWritten = next;
  return FatError::Ok;
}

FatError FatVolume::Impl::CheckHandle(FileHandle handle, OpenFile*& file) {
  const auto it = handles.find(handle);
  if (it == handles.end()) return FatError::InvalidHandle;
  file = &it->second;
  return FatError::Ok;
}

// Every check runs before anything changes: truncation without write, path resolution, root,
// directory, CreateNew on an existing file, read-only, hidden or system under CreateAlways, write
// protection, then sharing. A Hidden|System file replaced with CreateAlways while asking only for
// Hidden leaves System uncovered, so the open fails with AccessDenied.
FatError FatVolume::Impl::OpenLocked(std::string_view path, const OpenOptions& o, FileHandle& handle,
                                     bool* existed) {
  const CreateDisposition d = o.disposition;
  const bool truncating = d == CreateDisposition::CreateAlways || d == CreateDisposition::TruncateExisting;
  if (d == CreateDisposition::TruncateExisting && !o.write) return FatError::InvalidParameter;
  Resolved r;
  if (const FatError e = Resolve(path, r); e != FatError::Ok) return e;
  if (r.isRoot) return FatError::AccessDenied;
  // New or replaced files keep only read-only, hidden and system from the request, and always gain
  // Archive.
  const std::uint8_t newAttributes =
      static_cast<std::uint8_t>((o.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) | kAttrArchive);

  std::shared_ptr<FileNode> node;
  if (r.found) {
    const DirRecord& rec = r.record;
    if (rec.IsDirectory()) return FatError::AccessDenied;
    if (d == CreateDisposition::CreateNew) return FatError::FileExists;
    if ((o.write || truncating) && (rec.attributes & kAttrReadOnly) != 0) return FatError::AccessDenied;
    // Replacing a hidden or system file needs the same bits asked for.
    if (d == CreateDisposition::CreateAlways &&
        (rec.attributes & (kAttrHidden | kAttrSystem) & ~o.attributes) != 0) {
      return FatError::AccessDenied;
    }
    if ((o.write || truncating) && device.IsWriteProtected()) return FatError::WriteProtected;

    // Nodes are keyed by parent cluster and short-entry slot, so every handle on one entry shares
    // a single FileNode and sees the same size and chain. A node that is already open is refreshed
    // through Fresh in case Resync marked it stale.
    const auto key = std::make_pair(r.parent.cluster, rec.shortSlot);
    if (auto it = nodes.find(key); it != nodes.end()) {
      node = it->second;
      if (const FatError e = Fresh(*node); e != FatError::Ok) return e;
    } else {
      node = std::make_shared<FileNode>();
      node->dirCluster = r.parent.cluster;
      node->slot = rec.shortSlot;
      node->entryLba = SlotLba(r.parent, rec.shortSlot);
      // The entry's byte offset within its sector: slot times entry size, modulo the sector size.
      node->entryOffset = static_cast<std::uint32_t>((std::size_t{rec.shortSlot} * kDirEntryBytes) % kSectorBytes);
      node->firstCluster = rec.firstCluster;
      node->size = rec.size;
      node->attributes = rec.attributes;
    }
    // Opens without read or write access neither check nor restrict others.
    const bool writes = o.write || truncating;
    // This open conflicts with another handle when it wants access that handle did not share, or
    // when that handle holds access this open does not share. An existing read handle without
    // shareWrite blocks a write open, and the reverse also holds.
    for (const auto& [h, f] : handles) {
      if (f.node != node || (!f.read && !f.write) || (!o.read && !writes)) continue;
      if ((o.read && !f.shareRead) || (writes && !f.shareWrite) || (f.read && !o.shareRead) ||
          (f.write && !o.shareWrite)) {
        return FatError::SharingViolation;
      }
    }
    // Shrinks to zero, applies the new attributes only for CreateAlways (TruncateExisting keeps
    // the old ones), rewrites the entry and commits, all before a handle exists, so a failure
    // leaves no handle.
    if (truncating) {
      if (const FatError e = Truncate(*node, 0); e != FatError::Ok) return e;
      if (d == CreateDisposition::CreateAlways) node->attributes = newAttributes;
      if (const FatError e = UpdateEntry(*node, true); e != FatError::Ok) return e;
      if (const FatError e = Commit(); e != FatError::Ok) return e;
    }
    if (existed != nullptr) *existed = true;
  } else {
    // Any other disposition creates the entry with size 0 and commits it before the node is built.
    if (d == CreateDisposition::OpenExisting || d == CreateDisposition::TruncateExisting) {
      return FatError::FileNotFound;
    }
    if (device.IsWriteProtected()) return FatError::WriteProtected;
    DirRecord created;
    if (const FatError e = AddEntry(r.parent, r.name, newAttributes, 0, created); e != FatError::Ok) return e;
    if (const FatError e = Commit(); e != FatError::Ok) return e;
    node = std::make_shared<FileNode>();
    node->dirCluster = r.parent.cluster;
    node->slot = created.shortSlot;
    node->entryLba = SlotLba(r.parent, created.shortSlot);
    node->entryOffset = static_cast<std::uint32_t>((std::size_t{created.shortSlot} * kDirEntryBytes) % kSectorBytes);
    node->attributes = newAttributes;
    if (existed != nullptr) *existed = false;
  }

  // For an existing node this store repeats its entry. opens counts handles so Close can drop the
  // node with its last handle.
  nodes[{node->dirCluster, node->slot}] = node;
  ++node->opens;
  while (nextHandle == 0 || handles.contains(nextHandle)) ++nextHandle;
  handle = nextHandle++;
  handles[handle] = OpenFile{node, 0, o.read, o.write, o.shareRead, o.shareWrite};
  return FatError::Ok;
}

// --- public calls ---

FatVolume::FatVolume(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FatVolume::~FatVolume() = default;

// volume is reset first, so on any failure the caller holds null. Only the geometry is read here;
// other data is read on first use.
FatError FatVolume::Mount(std::shared_ptr<IBlockDevice> device, std::unique_ptr<FatVolume>& volume,
                          MountOptions options) {
  volume.reset();
  if (!device) return FatError::InvalidParameter;
  FatGeometry g;
  if (const FatError e = LocateVolume(*device, g); e != FatError::Ok) return e;
  volume.reset(new FatVolume(std::make_unique<Impl>(std::move(device), g, std::move(options))));
  return FatError::Ok;
}

VolumeInfo FatVolume::Info() const {
  const FatGeometry& g = impl_->geometry;
  return VolumeInfo{g.type, g.volumeStart, g.totalSectors, g.bytesPerCluster, g.clusterCount, g.volumeSerial};
}

// Prefers the volume-label entry in the root. Otherwise it falls back to the boot-sector label,
// and reports an empty label when that label is "NO NAME".
FatError FatVolume::Label(std::string& label) {
  std::lock_guard lock(impl_->mutex);
  label.clear();
  if (impl_->dismounted) return FatError::Dismounted;
  LoadedDir root;
  if (const FatError e = impl_->LoadDir(impl_->RootCluster(), root); e != FatError::Ok) return e;
  if (root.listing.label) {
    label = EncodeUtf8(LabelText(*root.listing.label));
    return FatError::Ok;
  }
  const std::u16string boot = LabelText(impl_->geometry.bootLabel);
  if (boot != u"NO NAME") label = EncodeUtf8(boot);
  return FatError::Ok;
}

// The first call can read the whole FAT to count free clusters.
FatError FatVolume::Space(SpaceInfo& space) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  std::uint32_t free = 0;
  if (const FatError e = impl_->fat->FreeClusters(free); e != FatError::Ok) return e;
  space.bytesPerSector = static_cast<std::uint32_t>(kSectorBytes);
  space.sectorsPerCluster = impl_->geometry.sectorsPerCluster;
  space.totalClusters = impl_->geometry.clusterCount;
  space.freeClusters = free;
  return FatError::Ok;
}

FatError FatVolume::Open(std::string_view path, const OpenOptions& options, FileHandle& handle, bool* existed) {
  std::lock_guard lock(impl_->mutex);
  handle = 0;
  if (impl_->dismounted) return FatError::Dismounted;
  return impl_->Change([&] { return impl_->OpenLocked(path, options, handle, existed); });
}

// Reads never go past the current size. At or beyond the end, it returns Ok with 0 bytes, and the
// chain is loaded only when there is something to read.
FatError FatVolume::Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& bytesRead) {
  std::lock_guard lock(impl_->mutex);
  bytesRead = 0;
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  if (const FatError e = impl_->CheckHandle(handle, f); e != FatError::Ok) return e;
  if (!f->read) return FatError::AccessDenied;
  FileNode& node = *f->node;
  if (const FatError e = impl_->Fresh(node); e != FatError::Ok) return e;
  if (f->position >= node.size || buffer.empty()) return FatError::Ok;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), node.size - f->position));
  if (const FatError e = impl_->LoadChain(node); e != FatError::Ok) return e;
  if (const FatError e = impl_->ReadData(node, f->position, buffer.first(n)); e != FatError::Ok) return e;
  f->position += n;
  bytesRead = n;
  return FatError::Ok;
}

// A write that would end past kMaxFileSize is refused whole. DiskFull from WriteAt means a partial
// write: the position still advances by what was written, the entry and table are committed, and
// then DiskFull is returned.
FatError FatVolume::Write(FileHandle handle, std::span<const std::uint8_t> data, std::size_t& bytesWritten) {
  std::lock_guard lock(impl_->mutex);
  bytesWritten = 0;
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  if (const FatError e = impl_->CheckHandle(handle, f); e != FatError::Ok) return e;
  if (!f->write) return FatError::AccessDenied;
  if (data.empty()) return FatError::Ok;
  if (impl_->device.IsWriteProtected()) return FatError::WriteProtected;
  if (f->position + data.size() > kMaxFileSize) return FatError::FileTooLarge;
  return impl_->Change([&] {
    FileNode& node = *f->node;
    if (const FatError e = impl_->Fresh(node); e != FatError::Ok) return e;
    const FatError written = impl_->WriteAt(node, f->position, data, bytesWritten);
    if (written != FatError::Ok && written != FatError::DiskFull) return written;
    f->position += bytesWritten;
    if (const FatError e = impl_->UpdateEntry(node, true); e != FatError::Ok) return e;
    if (const FatError e = impl_->Commit(); e != FatError::Ok) return e;
    return written;
  });
}

// Any position is accepted, including one past the end. Reads there return nothing, and
// SetEndOfFile there grows the file with zeros.
FatError FatVolume::Seek(FileHandle handle, std::uint64_t position) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  if (const FatError e = impl_->CheckHandle(handle, f); e != FatError::Ok) return e;
  f->position = position;
  return FatError::Ok;
}

FatError FatVolume::Position(FileHandle handle, std::uint64_t& position) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  if (const FatError e = impl_->CheckHandle(handle, f); e != FatError::Ok) return e;
  position = f->position;
  return FatError::Ok;
}

FatError FatVolume::Size(FileHandle handle, std::uint64_t& size) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  if (const FatError e = impl_->CheckHandle(handle, f); e != FatError::Ok) return e;
  if (const FatError e = impl_->Fresh(*f->node); e != FatError::Ok) return e;
  size = f->node->size;
  return FatError::Ok;
}

// Makes the current position the file size, shrinking with Truncate or growing with
// ExtendWithZeros. The 32-bit cast only runs when the position is below the size.
FatError FatVolume::SetEndOfFile(FileHandle handle) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  if (const FatError e = impl_->CheckHandle(handle, f); e != FatError::Ok) return e;
  if (!f->write) return FatError::AccessDenied;
  if (f->position > kMaxFileSize) return FatError::FileTooLarge;
  if (impl_->device.IsWriteProtected()) return FatError::WriteProtected;
  return impl_->Change([&] {
    FileNode& node = *f->node;
    if (const FatError e = impl_->Fresh(node); e != FatError::Ok) return e;
    FatError result = FatError::Ok;
    if (f->position < node.size) {
      result = impl_->Truncate(node, static_cast<std::uint32_t>(f->position));
    } else if (f->position > node.size) {
      result = impl_->ExtendWithZeros(node, f->position);
    }
    // As in Write, DiskFull still commits the part that was done before it is returned.
    if (result != FatError::Ok && result != FatError::DiskFull) return result;
    if (const FatError e = impl_->UpdateEntry(node, true); e != FatError::Ok) return e;
    if (const FatError e = impl_->Commit(); e != FatError::Ok) return e;
    return result;
  });
}

// Only validates the handle. Write and SetEndOfFile already call Commit before they return.
FatError FatVolume::Flush(FileHandle handle) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  OpenFile* f = nullptr;
  return impl_->CheckHandle(handle, f);
}

// Nothing is written on close. Once the last handle drops the node, a later open builds a fresh
// node from the directory entry.
FatError FatVolume::Close(FileHandle handle) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  const auto it = impl_->handles.find(handle);
  if (it == impl_->handles.end()) return FatError::InvalidHandle;
  const std::shared_ptr<FileNode> node = it->second.node;
  impl_->handles.erase(it);
  if (--node->opens == 0) impl_->nodes.erase({node->dirCluster, node->slot});
  return FatError::Ok;
}

FatError FatVolume::Remove(std::string_view path) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  return impl_->Change([&] { return impl_->RemoveLocked(path, false); });
}

FatError FatVolume::MakeDir(std::string_view path) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  return impl_->Change([&] { return impl_->MakeDirLocked(path); });
}

FatError FatVolume::RemoveDir(std::string_view path) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  return impl_->Change([&] { return impl_->RemoveLocked(path, true); });
}

// For the root, the listing is taken from r.parent as Resolve returned it; otherwise the named
// directory's cluster is found and that directory is loaded.
FatError FatVolume::List(std::string_view path, std::vector<DirEntryInfo>& entries) {
  std::lock_guard lock(impl_->mutex);
  entries.clear();
  if (impl_->dismounted) return FatError::Dismounted;
  Resolved r;
  if (const FatError e = impl_->Resolve(path, r); e != FatError::Ok) return e;
  const LoadedDir* dir = &r.parent;
  LoadedDir sub;
  if (!r.isRoot) {
    if (!r.found) return FatError::PathNotFound;
    if (!r.record.IsDirectory()) return FatError::NotADirectory;
    std::uint32_t cluster = 0;
    if (const FatError e = impl_->DirClusterOf(r.record, cluster); e != FatError::Ok) return e;
    if (const FatError e = impl_->LoadDir(cluster, sub); e != FatError::Ok) return e;
    dir = &sub;
  }
  for (const DirRecord& rec : dir->listing.records) entries.push_back(impl_->ToInfo(rec));
  return FatError::Ok;
}

// The root has no entry, so it is reported with only the directory attribute.
FatError FatVolume::Stat(std::string_view path, DirEntryInfo& info) {
  std::lock_guard lock(impl_->mutex);
  info = DirEntryInfo{};
  if (impl_->dismounted) return FatError::Dismounted;
  Resolved r;
  if (const FatError e = impl_->Resolve(path, r); e != FatError::Ok) return e;
  if (r.isRoot) {
    info.attributes = kAttrDirectory;
    return FatError::Ok;
  }
  if (!r.found) return FatError::FileNotFound;
  info = impl_->ToInfo(r.record);
  // An open file's entry is current on the unit; nothing to add.
  return FatError::Ok;
}

FatError FatVolume::SetAttributes(std::string_view path, std::uint8_t attributes) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->dismounted) return FatError::Dismounted;
  return impl_->Change([&] { return impl_->SetAttributesLocked(path, attributes); });
}

// Drops handles, nodes and cached sectors without calling Commit. Afterwards every call that tests
// the flag returns Dismounted; Info and OpenHandleCount do not test it.
void FatVolume::Dismount() {
  std::lock_guard lock(impl_->mutex);
  impl_->dismounted = true;
  impl_->handles.clear();
  impl_->nodes.clear();
  impl_->metaCache.clear();
}

std::size_t FatVolume::OpenHandleCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handles.size();
}

}  // namespace viduza::platform::sim::fatfs
