// FatVolume: paths, directories and the operations on names.
#include <algorithm>
#include <set>

#include "platform/sim/fatfs/fat_volume_impl.h"

namespace viduza::platform::sim::fatfs {
namespace {

// A folder may hold at most 65,536 entries (2 MiB).
constexpr std::uint32_t kMaxDirSlots = 65536;

// Returns the first record in directory order whose long name or short-name text matches,
// comparing through SameName. "." and ".." are never matched.
const DirRecord* FindName(const DirListing& listing, std::u16string_view name) {
  for (const DirRecord& r : listing.records) {
    if (r.IsDotEntry()) continue;
    if ((!r.longName.empty() && SameName(name, r.longName)) || SameName(name, ShortNameText(r.shortName))) {
      return &r;
    }
  }
  return nullptr;
}

}  // namespace

// Decodes the UTF-8 path and splits it on '\' and '/'. Empty parts from leading or doubled
// separators are skipped, and ".." drops the last part, or nothing at the root. For example,
// "a//b/../c" gives {"a", "c"}, and "" gives no parts, which is the root.
FatError FatVolume::Impl::SplitPath(std::string_view path, std::vector<std::u16string>& parts) const {
  parts.clear();
  std::u16string wide;
  if (!DecodeUtf8(path, wide)) return FatError::InvalidName;
  std::size_t start = 0;
  // The bound is `<=` so that the part after the last separator is taken too.
  while (start <= wide.size()) {
    std::size_t end = wide.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = wide.size();
    std::u16string part = wide.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // CleanComponent either rejects the part or leaves it in the form that is stored and compared.
    if (const FatError e = CleanComponent(part); e != FatError::Ok) return e;
    parts.push_back(std::move(part));
  }
  return FatError::Ok;
}

// Cluster 0 is the fixed root area of FAT12/16 and is read as rootDirSectors sectors; on FAT32 it
// is Corrupt. Any other folder is read along its chain, with each run of consecutive clusters in
// one ReadMeta. The bytes are then parsed into the listing.
FatError FatVolume::Impl::LoadDir(std::uint32_t cluster, LoadedDir& dir) {
  dir.cluster = cluster;
  dir.clusters.clear();
  if (cluster == 0) {
    if (Fat32()) return FatError::Corrupt;
    dir.bytes.assign(std::size_t{geometry.rootDirSectors} * kSectorBytes, 0);
    if (const FatError e = ReadMeta(geometry.RootDirLba(), dir.bytes); e != FatError::Ok) return e;
  } else {
    if (const FatError e = fat->ReadChain(cluster, dir.clusters); e != FatError::Ok) return e;
    const std::size_t bpc = geometry.bytesPerCluster;
    // With 4096-byte clusters, a chain longer than 512 clusters passes the 2 MiB limit.
    if (dir.clusters.size() * bpc > std::size_t{kMaxDirSlots} * kDirEntryBytes) return FatError::Corrupt;
    dir.bytes.assign(dir.clusters.size() * bpc, 0);
    for (std::size_t i = 0; i < dir.clusters.size();) {
      std::size_t j = i + 1;
      while (j < dir.clusters.size() && dir.clusters[j] == dir.clusters[j - 1] + 1) ++j;
      const std::span<std::uint8_t> run(dir.bytes.data() + i * bpc, (j - i) * bpc);
      if (const FatError e = ReadMeta(geometry.ClusterLba(dir.clusters[i]), run); e != FatError::Ok) return e;
      i = j;
    }
  }
  ParseDirectory(dir.bytes, Fat32(), dir.listing);
  return FatError::Ok;
}

// Returns Corrupt for a record that is not a folder or whose cluster is not a data cluster, so a
// walk never moves into cluster 0 or past the FAT.
FatError FatVolume::Impl::DirClusterOf(const DirRecord& record, std::uint32_t& cluster) const {
  if (!record.IsDirectory() || !fat->IsDataCluster(record.firstCluster)) return FatError::Corrupt;
  cluster = record.firstCluster;
  return FatError::Ok;
}

// Loads every folder along the path, ending with the last part's parent in out.parent. A missing
// or non-folder middle part gives PathNotFound. A missing last part still returns Ok, with `found`
// false, so that create calls can add it.
FatError FatVolume::Impl::Resolve(std::string_view path, Resolved& out) {
  std::vector<std::u16string> parts;
  if (const FatError e = SplitPath(path, parts); e != FatError::Ok) return e;
  out = Resolved{};
  if (parts.empty()) {
    out.isRoot = true;
    return LoadDir(RootCluster(), out.parent);
  }
  std::uint32_t cluster = RootCluster();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    LoadedDir dir;
    if (const FatError e = LoadDir(cluster, dir); e != FatError::Ok) return e;
    const DirRecord* r = FindName(dir.listing, parts[i]);
    if (r == nullptr || !r->IsDirectory()) return FatError::PathNotFound;
    if (const FatError e = DirClusterOf(*r, cluster); e != FatError::Ok) return e;
  }
  if (const FatError e = LoadDir(cluster, out.parent); e != FatError::Ok) return e;
  out.name = parts.back();
  if (const DirRecord* r = FindName(out.parent.listing, out.name)) {
    out.found = true;
    out.record = *r;
  }
  return FatError::Ok;
}

// Slot numbers count 32-byte entries from the start of the folder. For example, with 2048-byte
// clusters, slot 70 is byte 2240, which is 192 bytes into clusters[1], in its sector 0.
std::uint64_t FatVolume::Impl::SlotLba(const LoadedDir& dir, std::uint32_t slot) const {
  const std::uint64_t offset = std::uint64_t{slot} * kDirEntryBytes;
  if (dir.cluster == 0) return geometry.RootDirLba() + offset / kSectorBytes;
  const std::uint32_t bpc = geometry.bytesPerCluster;
  return geometry.ClusterLba(dir.clusters[static_cast<std::size_t>(offset / bpc)]) + (offset % bpc) / kSectorBytes;
}

// Writes from dir.bytes every whole sector that holds a slot from `first` to first + count - 1.
// With 16 entries per sector, first 14 and count 3 write sectors 0 and 1.
FatError FatVolume::Impl::WriteSlots(LoadedDir& dir, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t perSector = static_cast<std::uint32_t>(kSectorBytes / kDirEntryBytes);
  const std::uint32_t lastSector = (first + count - 1) / perSector;
  for (std::uint32_t s = first / perSector; s <= lastSector; ++s) {
    const std::span<const std::uint8_t> sector(dir.bytes.data() + std::size_t{s} * kSectorBytes, kSectorBytes);
    if (const FatError e = WriteMeta(SlotLba(dir, s * perSector), sector); e != FatError::Ok) return e;
  }
  return FatError::Ok;
}

// The fixed root cannot grow, and no folder may pass 2 MiB. The new clusters are allocated, zeroed
// on the unit and only then linked onto the chain, so no stale bytes are ever parsed as entries.
// If allocation fails, the clusters allocated so far are set back to 0.
FatError FatVolume::Impl::ExtendDir(LoadedDir& dir, std::uint32_t clusters) {
  if (dir.cluster == 0) return FatError::DirectoryFull;
  const std::uint32_t bpc = geometry.bytesPerCluster;
  if ((dir.clusters.size() + clusters) * bpc > std::size_t{kMaxDirSlots} * kDirEntryBytes) {
    return FatError::DirectoryFull;
  }
  std::uint32_t free = 0;
  if (const FatError e = fat->FreeClusters(free); e != FatError::Ok) return e;
  if (free < clusters) return FatError::DiskFull;

  std::vector<std::uint32_t> added;
  for (std::uint32_t k = 0; k < clusters; ++k) {
    // Asks for the cluster right after the folder's last one, so a grown folder tends to stay in
    // one piece for LoadDir's runs.
    const std::uint32_t hint = added.empty() ? dir.clusters.back() + 1 : added.back() + 1;
    std::uint32_t c = 0;
    if (const FatError e = fat->Allocate(hint, c); e != FatError::Ok) {
      for (std::uint32_t a : added) (void)fat->Set(a, 0);
      return e;
    }
    added.push_back(c);
  }
  const std::vector<std::uint8_t> zeros(bpc, 0);
  for (std::uint32_t c : added) {
    if (const FatError e = WriteMeta(geometry.ClusterLba(c), zeros); e != FatError::Ok) return e;
  }
  std::uint32_t previous = dir.clusters.back();
  for (std::uint32_t c : added) {
    if (const FatError e = fat->Set(previous, c); e != FatError::Ok) return e;
    previous = c;
    dir.clusters.push_back(c);
  }
  dir.bytes.resize(dir.clusters.size() * bpc, 0);
  ParseDirectory(dir.bytes, Fat32(), dir.listing);
  return FatError::Ok;
}

// Chooses a short name that no record of the folder uses, builds the long-name entries and the
// short entry, and puts them in the first run of free slots that is long enough, growing the
// folder if there is none. It returns the record parsed back from the slots it wrote.
FatError FatVolume::Impl::AddEntry(LoadedDir& dir, std::u16string_view name, std::uint8_t attributes,
                                   std::uint32_t firstCluster, DirRecord& created) {
  const ShortNameBasis basis = MakeShortNameBasis(name);
  std::set<ShortName> taken;
  for (const DirRecord& r : dir.listing.records) taken.insert(r.shortName);
  ShortName shortName = basis.name;
  // A basis that needs a numeric tail, or one already taken, tries tails 1, 2 and so on until one
  // is free. DirectoryFull is returned when WithNumericTail runs out.
  if (basis.needsTail || taken.contains(shortName)) {
    bool found = false;
    for (std::uint32_t n = 1; !found && WithNumericTail(basis.name, n, shortName); ++n) {
      found = !taken.contains(shortName);
    }
    if (!found) return FatError::DirectoryFull;
  }
  std::vector<DirEntryBytes> entries;
  // Long entries come before the short entry and carry its checksum. They are made when the name
  // needs them or when the stored short name differs from the basis.
  if (basis.needsLongName || shortName != basis.name) entries = MakeLongNameEntries(name, LfnChecksum(shortName));
  entries.push_back(MakeShortEntry(shortName, attributes, firstCluster, 0, Now()));
  const auto need = static_cast<std::uint32_t>(entries.size());

  // The first run of free slots long enough, else room at the end.
  auto slots = static_cast<std::uint32_t>(dir.listing.freeSlots.size());
  std::uint32_t start = slots;
  // First fit. For example, free flags F T T F T T T with need 3 reach run 3 at s = 6, which gives
  // start 4.
  for (std::uint32_t s = 0, run = 0; s < slots; ++s) {
    run = dir.listing.freeSlots[s] ? run + 1 : 0;
    if (run == need) {
      start = s + 1 - need;
      break;
    }
  }
  // Free slots at the end are reused, and only the rest is added. For example, with 128 slots per
  // cluster, 128 slots, 1 trailing free slot and need 3, one cluster is added and start is 127.
  // `more` is at least 1, because a trailing run as long as `need` would have been found above.
  if (start == slots) {
    std::uint32_t trailing = 0;
    while (trailing < slots && dir.listing.freeSlots[slots - 1 - trailing]) ++trailing;
    const std::uint32_t perCluster = geometry.bytesPerCluster / static_cast<std::uint32_t>(kDirEntryBytes);
    const std::uint32_t more = need - trailing;
    if (const FatError e = ExtendDir(dir, (more + perCluster - 1) / perCluster); e != FatError::Ok) return e;
    start = slots - trailing;
    slots = static_cast<std::uint32_t>(dir.listing.freeSlots.size());
  }

  const std::uint32_t end = start + need;
  for (std::uint32_t i = 0; i < need; ++i) {
    std::copy(entries[i].begin(), entries[i].end(), dir.bytes.begin() + std::ptrdiff_t{start + i} * 32);
  }
  std::uint32_t written = need;
  // Past the old end of the directory the slots are free whatever they hold;
  // a new end mark keeps them so.
  if (end > dir.listing.endSlot && end < slots) {
    dir.bytes[std::size_t{end} * kDirEntryBytes] = 0x00;
    ++written;
  }
  if (const FatError e = WriteSlots(dir, start, written); e != FatError::Ok) return e;
  ParseDirectory(dir.bytes, Fat32(), dir.listing);
  // The short entry is the last slot written, so its record is the one created.
  for (const DirRecord& r : dir.listing.records) {
    if (r.shortSlot == end - 1) {
      created = r;
      return FatError::Ok;
    }
  }
  return FatError::Corrupt;
}

// Frees every slot from the first long-name entry to the short entry and writes those sectors
// back. The entry's clusters are left for the caller to free.
FatError FatVolume::Impl::MarkDeleted(LoadedDir& dir, const DirRecord& record) {
  for (std::uint32_t s = record.firstSlot; s <= record.shortSlot; ++s) dir.bytes[std::size_t{s} * kDirEntryBytes] = kEntryFree;
  if (const FatError e = WriteSlots(dir, record.firstSlot, record.shortSlot - record.firstSlot + 1); e != FatError::Ok) {
    return e;
  }
  ParseDirectory(dir.bytes, Fat32(), dir.listing);
  return FatError::Ok;
}

DirEntryInfo FatVolume::Impl::ToInfo(const DirRecord& record) const {
  DirEntryInfo info;
  info.name = EncodeUtf8(record.Name());
  info.shortName = EncodeUtf8(ShortNameText(record.shortName));
  info.attributes = record.attributes;
  info.size = record.size;
  info.created = record.created;
  info.written = record.written;
  return info;
}

// Writes the new cluster with its "." and ".." entries before the parent gets an entry for it, so
// that entry never names an unwritten cluster. If AddEntry fails, the cluster is set back to free.
FatError FatVolume::Impl::MakeDirLocked(std::string_view path) {
  Resolved r;
  if (const FatError e = Resolve(path, r); e != FatError::Ok) return e;
  if (r.isRoot || r.found) return FatError::AlreadyExists;
  if (device.IsWriteProtected()) return FatError::WriteProtected;

  std::uint32_t free = 0;
  if (const FatError e = fat->FreeClusters(free); e != FatError::Ok) return e;
  std::uint32_t cluster = 0;
  if (const FatError e = fat->Allocate(fat->NextFreeHint(), cluster); e != FatError::Ok) return e;

  const FatStamp now = Now();
  std::vector<std::uint8_t> bytes(geometry.bytesPerCluster, 0);
  ShortName dot;
  // Both dot names are 11 bytes padded with spaces; ".." is made by setting the second byte as
  // well.
  dot.fill(' ');
  dot[0] = '.';
  const DirEntryBytes self = MakeShortEntry(dot, kAttrDirectory, cluster, 0, now);
  dot[1] = '.';
  // ".." of a folder in the root names cluster 0, on FAT32 too.
  const std::uint32_t parentCluster = r.parent.cluster == RootCluster() ? 0 : r.parent.cluster;
  const DirEntryBytes parent = MakeShortEntry(dot, kAttrDirectory, parentCluster, 0, now);
  std::copy(self.begin(), self.end(), bytes.begin());
  std::copy(parent.begin(), parent.end(), bytes.begin() + kDirEntryBytes);
  if (const FatError e = WriteMeta(geometry.ClusterLba(cluster), bytes); e != FatError::Ok) return e;

  DirRecord created;
  if (const FatError e = AddEntry(r.parent, r.name, kAttrDirectory, cluster, created); e != FatError::Ok) {
    (void)fat->Set(cluster, 0);
    return e;
  }
  return Commit();
}

// Serves both Remove and RemoveDir. The checks run in a fixed order: wrong kind, read-only, open
// file and non-empty folder come before write protection. The entry is deleted before its clusters
// are freed, so a failure in between leaves lost clusters rather than an entry on freed ones.
FatError FatVolume::Impl::RemoveLocked(std::string_view path, bool directory) {
  Resolved r;
  if (const FatError e = Resolve(path, r); e != FatError::Ok) return e;
  if (r.isRoot) return FatError::AccessDenied;
  if (!r.found) return FatError::FileNotFound;
  if (directory && !r.record.IsDirectory()) return FatError::NotADirectory;
  if (!directory && r.record.IsDirectory()) return FatError::AccessDenied;
  if ((r.record.attributes & kAttrReadOnly) != 0) return FatError::AccessDenied;
  // Open files are keyed by their parent folder's cluster and their short-entry slot, the same key
  // that SetAttributes uses.
  if (!directory && nodes.contains({r.parent.cluster, r.record.shortSlot})) return FatError::SharingViolation;

  std::vector<std::uint32_t> dirClusters;
  if (directory) {
    std::uint32_t cluster = 0;
    if (const FatError e = DirClusterOf(r.record, cluster); e != FatError::Ok) return e;
    LoadedDir sub;
    if (const FatError e = LoadDir(cluster, sub); e != FatError::Ok) return e;
    for (const DirRecord& rec : sub.listing.records) {
      // Any record besides "." and ".." counts as content, so a folder holding only deleted slots
      // counts as empty.
      if (!rec.IsDotEntry()) return FatError::DirectoryNotEmpty;
    }
    dirClusters = sub.clusters;
  }
  if (device.IsWriteProtected()) return FatError::WriteProtected;

  if (const FatError e = MarkDeleted(r.parent, r.record); e != FatError::Ok) return e;
  // An empty file or folder has cluster 0 and no chain to free.
  if (fat->IsDataCluster(r.record.firstCluster)) {
    if (const FatError e = fat->FreeChain(r.record.firstCluster); e != FatError::Ok) return e;
  }
  // Tells the metadata layer about the sectors of a removed folder's clusters, which LoadDir may
  // have read through ReadMeta.
  for (std::uint32_t c : dirClusters) ForgetMeta(geometry.ClusterLba(c), geometry.sectorsPerCluster);
  return Commit();
}

// Keeps the folder bit from the entry and takes only bits 0x27 from `attributes`. Only the one
// sector holding the entry is written.
FatError FatVolume::Impl::SetAttributesLocked(std::string_view path, std::uint8_t attributes) {
  Resolved r;
  if (const FatError e = Resolve(path, r); e != FatError::Ok) return e;
  if (r.isRoot) return FatError::AccessDenied;
  if (!r.found) return FatError::FileNotFound;
  if (device.IsWriteProtected()) return FatError::WriteProtected;
  const std::uint8_t kept = r.record.attributes & kAttrDirectory;
  const auto value = static_cast<std::uint8_t>(kept | (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)));
  r.parent.bytes[std::size_t{r.record.shortSlot} * kDirEntryBytes + 11] = value;
  if (const FatError e = WriteSlots(r.parent, r.record.shortSlot, 1); e != FatError::Ok) return e;
  // An open node gets the new value too; otherwise its next UpdateEntry would write its old
  // attributes back over this change.
  if (auto it = nodes.find({r.parent.cluster, r.record.shortSlot}); it != nodes.end()) it->second->attributes = value;
  return FatError::Ok;
}

}  // namespace viduza::platform::sim::fatfs
