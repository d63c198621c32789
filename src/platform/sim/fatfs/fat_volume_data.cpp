// FatVolume: the data of open files.
#include <algorithm>

#include "shared/byte_order.h"
#include "platform/sim/fatfs/fat_volume_impl.h"

namespace viduza::platform::sim::fatfs {
namespace {

// Largest single transfer to the unit.
constexpr std::uint64_t kMaxRunSectors = 1024;
// The largest value the 32-bit size field of an entry can hold; WriteAt refuses with FileTooLarge
// any write whose end would pass it.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFF;

// Whole sectors from sector `sectorInCluster` of the chain's cluster `ci`
// on that lie in one piece on the unit (consecutive clusters), up to
// `wanted`.
std::uint64_t ContiguousSectors(const std::vector<std::uint32_t>& chain, std::size_t ci,
                                std::uint64_t sectorsPerCluster, std::uint64_t sectorInCluster,
                                std::uint64_t wanted) {
  // Starts with the sectors left in cluster `ci` and adds a whole cluster for each following chain
  // cluster that is numbered one higher. For example, with 4 sectors per cluster, sector 1 and
  // chain 10, 11, 15 it counts 3, then 7, and stops at 15; wanted = 5 gives 5.
  std::uint64_t run = sectorsPerCluster - sectorInCluster;
  for (std::size_t k = ci; run < wanted && k + 1 < chain.size() && chain[k + 1] == chain[k] + 1; ++k) {
    run += sectorsPerCluster;
  }
  return std::min(run, wanted);
}

}  // namespace

// Rereads size, first cluster and attributes from the node's directory entry only when the node is
// marked stale, and drops the chain so that LoadChain reads it again. Returns Corrupt if the slot
// is now an end mark, free, a folder or a label.
FatError FatVolume::Impl::Fresh(FileNode& node) {
  if (!node.stale) return FatError::Ok;
  SectorBytes sector{};
  if (const FatError e = ReadMeta(node.entryLba, sector); e != FatError::Ok) return e;
  const auto entry = std::span<const std::uint8_t>(sector).subspan(node.entryOffset).first<kDirEntryBytes>();
  if (entry[0] == 0x00 || entry[0] == kEntryFree || (entry[11] & (kAttrDirectory | kAttrVolumeId)) != 0) {
    return FatError::Corrupt;
  }
  node.size = GetU32Le(entry, 28);
  node.firstCluster = EntryCluster(entry, Fat32());
  node.attributes = entry[11];
  node.chain.clear();
  node.chainLoaded = false;
  node.stale = false;
  return FatError::Ok;
}

// Reads the cluster chain once and keeps it until Fresh clears it. A first cluster of 0 is an
// empty file, which leaves an empty chain.
FatError FatVolume::Impl::LoadChain(FileNode& node) {
  if (node.chainLoaded) return FatError::Ok;
  node.chain.clear();
  if (node.firstCluster != 0) {
    if (const FatError e = fat->ReadChain(node.firstCluster, node.chain); e != FatError::Ok) return e;
  }
  node.chainLoaded = true;
  return FatError::Ok;
}

// Writes the node's attributes, first cluster and size into its entry by read-modify-write of the
// one sector. With `touch`, it adds the archive bit and stamps the last-access date (offset 18)
// and the write time and date (offsets 22 and 24).
FatError FatVolume::Impl::UpdateEntry(FileNode& node, bool touch) {
  SectorBytes sector{};
  if (const FatError e = ReadMeta(node.entryLba, sector); e != FatError::Ok) return e;
  const auto entry = std::span<std::uint8_t>(sector).subspan(node.entryOffset).first<kDirEntryBytes>();
  if (touch) {
    node.attributes |= kAttrArchive;
    const FatStamp now = Now();
    SetU16Le(entry, 18, now.date);
    SetU16Le(entry, 22, now.time);
    SetU16Le(entry, 24, now.date);
  }
  // Written on every call, with or without touch, so an attribute change held in the node always
  // reaches the unit.
  entry[11] = node.attributes;
  SetEntryCluster(entry, node.firstCluster);
  SetU32Le(entry, 28, node.size);
  return WriteMeta(node.entryLba, sector);
}

// Keeps ceil(newSize / bytesPerCluster) clusters. With 4096-byte clusters, newSize 5000 keeps 2 of
// 4: chain[1] gets the end mark and the chain from chain[2] on is freed. newSize 0 frees
// everything and sets firstCluster to 0. The entry is not written here.
FatError FatVolume::Impl::Truncate(FileNode& node, std::uint32_t newSize) {
  if (const FatError e = LoadChain(node); e != FatError::Ok) return e;
  const std::uint64_t bpc = geometry.bytesPerCluster;
  const auto keep = static_cast<std::size_t>((std::uint64_t{newSize} + bpc - 1) / bpc);
  if (keep < node.chain.size()) {
    if (keep == 0) {
      if (const FatError e = fat->FreeChain(node.firstCluster); e != FatError::Ok) return e;
      node.firstCluster = 0;
    } else {
      // The kept part is ended before the tail is freed, so the file's chain never runs into freed
      // clusters, even if the second step fails.
      if (const FatError e = fat->Set(node.chain[keep - 1], fat->EndOfChain()); e != FatError::Ok) return e;
      if (const FatError e = fat->FreeChain(node.chain[keep]); e != FatError::Ok) return e;
    }
    node.chain.resize(keep);
  }
  // Only shrinks the size; a larger newSize leaves it as it is, and ExtendWithZeros is what grows
  // a file.
  node.size = std::min(node.size, newSize);
  return FatError::Ok;
}

// Makes the chain cover `end` bytes, one cluster at a time. If Allocate fails partway, for example
// with DiskFull, the clusters already linked stay in node.chain, and WriteAt writes into them.
FatError FatVolume::Impl::GrowChain(FileNode& node, std::uint64_t end) {
  if (const FatError e = LoadChain(node); e != FatError::Ok) return e;
  const std::uint64_t bpc = geometry.bytesPerCluster;
  const std::uint64_t needed = (end + bpc - 1) / bpc;
  if (node.chain.size() >= needed) return FatError::Ok;
  std::uint32_t free = 0;
  if (const FatError e = fat->FreeClusters(free); e != FatError::Ok) return e;
  while (node.chain.size() < needed) {
    // Right behind the file's last cluster when that is free, so that the
    // file stays in one piece.
    std::uint32_t hint = fat->NextFreeHint();
    // The range check keeps Get from reading past the last data cluster when the file ends on it.
    if (!node.chain.empty() && fat->IsDataCluster(node.chain.back() + 1)) {
      std::uint32_t value = 0;
      if (const FatError e = fat->Get(node.chain.back() + 1, value); e != FatError::Ok) return e;
      if (value == 0) hint = node.chain.back() + 1;
    }
    std::uint32_t c = 0;
    if (const FatError e = fat->Allocate(hint, c); e != FatError::Ok) return e;
    // A new first cluster is only held in the node here; UpdateEntry later carries it into the
    // directory entry.
    if (node.chain.empty()) {
      node.firstCluster = c;
    } else if (const FatError e = fat->Set(node.chain.back(), c); e != FatError::Ok) {
      return e;
    }
    node.chain.push_back(c);
  }
  return FatError::Ok;
}

// Expects the chain to cover offset + data.size(). Partial sectors are done by read-modify-write,
// and whole sectors are written directly from `data` in runs of consecutive sectors.
FatError FatVolume::Impl::WriteData(FileNode& node, std::uint64_t offset, std::span<const std::uint8_t> data) {
  const std::uint64_t bpc = geometry.bytesPerCluster;
  const std::uint64_t spc = geometry.sectorsPerCluster;
  while (!data.empty()) {
    const auto ci = static_cast<std::size_t>(offset / bpc);
    const std::uint64_t inCluster = offset % bpc;
    const std::uint64_t sectorInCluster = inCluster / kSectorBytes;
    const std::uint64_t inSector = inCluster % kSectorBytes;
    const std::uint64_t lba = geometry.ClusterLba(node.chain[ci]) + sectorInCluster;
    if (inSector != 0 || data.size() < kSectorBytes) {
      // A piece of a sector: the rest of it keeps what the file holds there.
      const std::size_t n = std::min<std::size_t>(kSectorBytes - inSector, data.size());
      SectorBytes sector{};
      // Reads the old sector only if its start lies inside the file. A sector wholly past the end
      // starts as zeros, so its unwritten bytes read as zeros.
      if (offset - inSector < node.size) {
        if (const BlockStatus st = device.ReadSectors(lba, sector); st != BlockStatus::Ok) return ToFatError(st);
      }
      std::copy_n(data.begin(), n, sector.begin() + static_cast<std::ptrdiff_t>(inSector));
      ForgetMeta(lba, 1);
      if (const BlockStatus st = device.WriteSectors(lba, sector); st != BlockStatus::Ok) return ToFatError(st);
      offset += n;
      data = data.subspan(n);
      continue;
    }
    // Whole sectors, as many as lie in one piece on the unit.
    const std::uint64_t run = ContiguousSectors(
        node.chain, ci, spc, sectorInCluster, std::min<std::uint64_t>(data.size() / kSectorBytes, kMaxRunSectors));
    const std::size_t bytes = static_cast<std::size_t>(run * kSectorBytes);
    ForgetMeta(lba, run);
    if (const BlockStatus st = device.WriteSectors(lba, data.first(bytes)); st != BlockStatus::Ok) {
      return ToFatError(st);
    }
    offset += bytes;
    data = data.subspan(bytes);
  }
  return FatError::Ok;
}

// Callers limit `out` to the file size; the check below returns Corrupt when the chain is too
// short for that range.
FatError FatVolume::Impl::ReadData(FileNode& node, std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::uint64_t bpc = geometry.bytesPerCluster;
  const std::uint64_t spc = geometry.sectorsPerCluster;
  // For example, with 4096-byte clusters and a one-cluster chain, reading 200 bytes at 4000 ends
  // at 4200, which is more than 4096, so Corrupt is returned.
  if (offset + out.size() > node.chain.size() * bpc) return FatError::Corrupt;  // chain shorter than the size
  while (!out.empty()) {
    const auto ci = static_cast<std::size_t>(offset / bpc);
    const std::uint64_t inCluster = offset % bpc;
    const std::uint64_t sectorInCluster = inCluster / kSectorBytes;
    const std::uint64_t inSector = inCluster % kSectorBytes;
    const std::uint64_t lba = geometry.ClusterLba(node.chain[ci]) + sectorInCluster;
    if (inSector != 0 || out.size() < kSectorBytes) {
      const std::size_t n = std::min<std::size_t>(kSectorBytes - inSector, out.size());
      SectorBytes sector{};
      if (const BlockStatus st = device.ReadSectors(lba, sector); st != BlockStatus::Ok) return ToFatError(st);
      std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(inSector), n, out.begin());
      offset += n;
      out = out.subspan(n);
      continue;
    }
    const std::uint64_t run = ContiguousSectors(
        node.chain, ci, spc, sectorInCluster, std::min<std::uint64_t>(out.size() / kSectorBytes, kMaxRunSectors));
    const std::size_t bytes = static_cast<std::size_t>(run * kSectorBytes);
    if (const BlockStatus st = device.ReadSectors(lba, out.first(bytes)); st != BlockStatus::Ok) {
      return ToFatError(st);
    }
    offset += bytes;
    out = out.subspan(bytes);
  }
  return FatError::Ok;
}

// Fills any gap after the end with zeros, grows the chain, writes what the chain can hold and
// raises the size. The directory entry is left for the caller to write.
FatError FatVolume::Impl::WriteAt(FileNode& node, std::uint64_t offset, std::span<const std::uint8_t> data,
                                  std::size_t& written) {
  written = 0;
  if (data.empty()) return FatError::Ok;
  // For example, offset 0xFFFFFF00 with 0x200 bytes ends past kMaxFileSize and writes nothing.
  if (offset + data.size() > kMaxFileSize) return FatError::FileTooLarge;
  if (offset > node.size) {
    // ExtendWithZeros calls back into WriteAt with offset equal to the size, so this branch is not
    // taken again inside it.
    if (const FatError e = ExtendWithZeros(node, offset); e != FatError::Ok) return e;
  }
  const std::uint64_t end = offset + data.size();
  const FatError grown = GrowChain(node, end);
  if (grown != FatError::Ok && grown != FatError::DiskFull) return grown;
  // With 4096-byte clusters, a chain left at 2 clusters after DiskFull, offset 7000 and end 10000,
  // room is 8192: 1192 bytes are written and DiskFull is returned.
  const std::uint64_t room = std::min<std::uint64_t>(end, node.chain.size() * std::uint64_t{geometry.bytesPerCluster});
  if (room <= offset) return FatError::DiskFull;
  const auto n = static_cast<std::size_t>(room - offset);
  if (const FatError e = WriteData(node, offset, data.first(n)); e != FatError::Ok) return e;
  // An overwrite inside the file leaves the size alone; only a write past the end raises it.
  node.size = static_cast<std::uint32_t>(std::max<std::uint64_t>(node.size, room));
  written = n;
  return n < data.size() ? FatError::DiskFull : FatError::Ok;
}

// Grows the file in writes of at most 64 KiB at its current end. For example, 0 to 150000 takes
// 65536, 65536 and 18928 bytes. Any error, DiskFull included, stops it with the size at what was
// written.
FatError FatVolume::Impl::ExtendWithZeros(FileNode& node, std::uint64_t newSize) {
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  while (node.size < newSize) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), newSize - node.size));
    std::size_t written = 0;
    if (const FatError e = WriteAt(node, node.size, std::span(zeros).first(n), written); e != FatError::Ok) return e;
  }
  return FatError::Ok;
}

}  // namespace viduza::platform::sim::fatfs
