/*
 * Implements the test helpers. Builder images are copied onto memory units, files are written and
 * read whole through FatVolume, and CheckVolume inspects a volume straight from its sectors
 * without the driver's code. CheckVolume reads the layout from the boot sector and compares the
 * FAT copies. It then walks the folders from the root, claiming each cluster in one shared bitmap,
 * and finally counts free clusters to find lost ones and to test the FAT32 FSInfo count. Each
 * problem found is added to the returned list as a line of text.
 */
#include "fat_test_support.h"

#include <algorithm>
#include <functional>
#include <random>
#include <span>

#include "shared/byte_order.h"
#include "fat/tfat.h"

namespace viduza::platform::sim::fatfs::test {
namespace {


}  // namespace

std::shared_ptr<MemoryBlockDevice> BuildZone(std::uint32_t sectors, std::uint8_t bootMode,
                                             std::optional<std::string> label) {
  // A BuildImage result of 0 counts as failure, and null is returned.
  fat::TFAT builder(sectors, sectors, "unused", bootMode, std::move(label));
  fat::MemorySectorSink sink;
  if (builder.BuildImage(sink) == 0) return nullptr;
  // The unit is exactly the zone's size. Only the bytes the sink collected are written, starting
  // at sector 0; the rest of the unit keeps what the new device holds.
  auto device = std::make_shared<MemoryBlockDevice>(std::uint64_t{sectors});
  const std::vector<std::uint8_t>& bytes = sink.Bytes();
  if (device->WriteSectors(0, bytes) != BlockStatus::Ok) return nullptr;
  return device;
}

std::shared_ptr<MemoryBlockDevice> BuildSuperfloppy(std::uint32_t sectors) {
  fat::TFAT builder(sectors, sectors, "unused", fat::kBootNotBootable);
  fat::MemorySectorSink sink;
  if (builder.BuildImage(sink) == 0) return nullptr;
  // The layout's hidden sectors come before the volume in the image. Skipping them drops the
  // master boot record, so the volume starts at sector 0 on a unit of totalSectors sectors.
  const fat::FatPass& p = *builder.layout();
  const std::vector<std::uint8_t>& bytes = sink.Bytes();
  const std::span<const std::uint8_t> volume =
      std::span(bytes).subspan(std::size_t{p.hiddenSectors} * kSectorBytes);
  auto device = std::make_shared<MemoryBlockDevice>(std::uint64_t{p.totalSectors});
  if (device->WriteSectors(0, volume) != BlockStatus::Ok) return nullptr;
  return device;
}

std::unique_ptr<FatVolume> MountOrNull(std::shared_ptr<IBlockDevice> device, MountOptions options) {
  std::unique_ptr<FatVolume> volume;
  // Every mount error becomes null, so tests only assert on the pointer.
  if (FatVolume::Mount(std::move(device), volume, std::move(options)) != FatError::Ok) return nullptr;
  return volume;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  // A fixed seed gives the same bytes on every call with the same size and seed, so tests can
  // rebuild the expected data, for example RandomBytes(3, i) when reading file i back.
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

FatError WriteWholeFile(FatVolume& volume, const std::string& path, const std::vector<std::uint8_t>& data,
                        std::size_t piece) {
  // CreateAlways replaces an existing file. Every file written with this helper also gets
  // write-through and full sharing.
  OpenOptions o;
  o.disposition = CreateDisposition::CreateAlways;
  o.read = true;
  o.write = true;
  o.shareRead = true;
  o.shareWrite = true;
  o.writeThrough = true;
  FileHandle h = 0;
  if (const FatError e = volume.Open(path, o, h); e != FatError::Ok) return e;
  FatError result = FatError::Ok;
  // Writes in pieces of at most `piece` bytes; 300000 bytes with the default piece go as 131072,
  // 131072 and 37856. The loop stops at the first error, a short write counts as IoError, and
  // empty data only opens and closes the file.
  for (std::size_t at = 0; at < data.size() && result == FatError::Ok; at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    std::size_t written = 0;
    result = volume.Write(h, std::span(data).subspan(at, n), written);
    if (result == FatError::Ok && written != n) result = FatError::IoError;
  }
  const FatError closed = volume.Close(h);
  // The file is closed even after a failed write, and a write error takes precedence over a close
  // error.
  return result != FatError::Ok ? result : closed;
}

FatError ReadWholeFile(FatVolume& volume, const std::string& path, std::vector<std::uint8_t>& data) {
  FileHandle h = 0;
  if (const FatError e = volume.Open(path, OpenOptions{}, h); e != FatError::Ok) return e;
  std::uint64_t size = 0;
  FatError result = volume.Size(h, size);
  // The buffer is sized to the reported file length. Read runs only if Size succeeded, and reading
  // fewer bytes than that length is IoError.
  data.assign(static_cast<std::size_t>(size), 0);
  std::size_t read = 0;
  if (result == FatError::Ok) result = volume.Read(h, data, read);
  if (result == FatError::Ok && read != data.size()) result = FatError::IoError;
  const FatError closed = volume.Close(h);
  return result != FatError::Ok ? result : closed;
}

std::vector<std::string> CheckVolume(IBlockDevice& device, std::uint64_t start) {
  std::vector<std::string> problems;
  auto read = [&](std::uint64_t lba, std::size_t sectors) {
    std::vector<std::uint8_t> buf(sectors * kSectorBytes);
    if (device.ReadSectors(lba, buf) != BlockStatus::Ok) problems.push_back("read failed at " + std::to_string(lba));
    return buf;
  };
  // Layout values come from fixed boot-sector offsets. The 16-bit total and FAT size fall back to
  // their 32-bit fields when they are zero.
  const std::vector<std::uint8_t> boot = read(start, 1);
  const std::uint32_t spc = boot[13];
  const std::uint32_t reserved = GetU16Le(boot, 14);
  const std::uint32_t fats = boot[16];
  const std::uint32_t rootEntries = GetU16Le(boot, 17);
  const std::uint32_t total = GetU16Le(boot, 19) != 0 ? GetU16Le(boot, 19) : GetU32Le(boot, 32);
  const std::uint32_t fatSize = GetU16Le(boot, 22) != 0 ? GetU16Le(boot, 22) : GetU32Le(boot, 36);
  // Size of the fixed root in sectors, rounded up; 512 entries take 32 sectors. The result is 0
  // when the root entry count is 0.
  const std::uint32_t rootSectors = (rootEntries * 32 + 511) / 512;
  const std::uint32_t firstData = reserved + fats * fatSize + rootSectors;
  const std::uint32_t clusters = (total - firstData) / spc;
  // The entry width follows from the cluster count alone; for example, 3000 clusters means 12-bit
  // entries and 70000 means 32-bit entries.
  const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  // Sectors are taken as 512 bytes here and in rootSectors, not read from the boot sector.
  const std::uint32_t bpc = spc * 512;

  std::vector<std::vector<std::uint8_t>> copies;
  // Every FAT copy is read whole and compared with the first; all later lookups use only the first
  // copy.
  for (std::uint32_t i = 0; i < fats; ++i) copies.push_back(read(start + reserved + std::uint64_t{i} * fatSize, fatSize));
  for (std::uint32_t i = 1; i < fats; ++i) {
    if (copies[i] != copies[0]) problems.push_back("FAT copy " + std::to_string(i) + " differs from the first");
  }
  const std::vector<std::uint8_t>& fat = copies[0];
  auto entry = [&](std::uint32_t c) -> std::uint32_t {
    if (bits == 12) {
      // A FAT12 entry takes 1.5 bytes. Cluster c starts at byte c + c/2, and the 16-bit word there
      // holds it in the high 12 bits for odd c and the low 12 for even c. For c = 3 the code reads
      // bytes 4 and 5 and shifts right by 4.
      const std::uint32_t pair = GetU16Le(fat, c + c / 2);
      return (c & 1) ? pair >> 4 : pair & 0xFFF;
    }
    if (bits == 16) return GetU16Le(fat, std::size_t{c} * 2);
    // Only the low 28 bits of a FAT32 entry are compared; the top 4 are masked off.
    return GetU32Le(fat, std::size_t{c} * 4) & 0x0FFFFFFF;
  };
  const std::uint32_t eocMin = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  // The value just below the end-of-chain minimum, 0xFF7 on FAT12, marks a bad cluster, and such
  // clusters are not reported as lost.
  const std::uint32_t bad = eocMin - 1;
  // Clusters are numbered from 2, so the highest is clusters + 1, and owned is indexed by cluster
  // number up to it.
  const std::uint32_t maxCluster = clusters + 1;
  std::vector<bool> owned(maxCluster + 1, false);

  // The chain of `first`, each cluster claimed; empty on a problem.
  auto chainOf = [&](std::uint32_t first, const std::string& what) {
    // owned is shared by every chain walked. Meeting a cluster a second time therefore flags both
    // a loop within one chain and a cluster shared by two chains. A next value of 0 or 1 ends as
    // an invalid cluster.
    std::vector<std::uint32_t> chain;
    std::uint32_t c = first;
    while (true) {
      if (c < 2 || c > maxCluster) {
        problems.push_back(what + ": chain runs to invalid cluster " + std::to_string(c));
        return chain;
      }
      if (owned[c]) {
        problems.push_back(what + ": cluster " + std::to_string(c) + " is cross-linked or loops");
        return chain;
      }
      owned[c] = true;
      chain.push_back(c);
      const std::uint32_t next = entry(c);
      if (next >= eocMin) return chain;
      c = next;
    }
  };
  // Cluster 2 is the first data cluster; with 4 sectors per cluster, cluster 5 starts at firstData
  // + 12 sectors past the volume start.
  auto clusterLba = [&](std::uint32_t c) { return start + firstData + std::uint64_t{c - 2} * spc; };

  // Walks one folder. The fixed root (cluster 0) is read from the sectors after the FATs, and any
  // other folder by following its chain. parentCluster is the value its .. entry must hold.
  std::function<void(std::uint32_t, std::uint32_t, const std::string&)> walk =
      [&](std::uint32_t dirCluster, std::uint32_t parentCluster, const std::string& path) {
        std::vector<std::uint8_t> bytes;
        const bool fixedRoot = dirCluster == 0;
        if (fixedRoot) {
          bytes = read(start + reserved + std::uint64_t{fats} * fatSize, rootSectors);
        } else {
          for (std::uint32_t c : chainOf(dirCluster, path.empty() ? "root" : path)) {
            const std::vector<std::uint8_t> part = read(clusterLba(c), spc);
            bytes.insert(bytes.end(), part.begin(), part.end());
          }
        }
        const bool isRoot = path.empty();
        int lfnLeft = 0;        // long-name entries still expected
        bool lfnDone = false;   // a complete long name waits for its short entry
        std::uint8_t lfnSum = 0;
        for (std::size_t off = 0; off + 32 <= bytes.size(); off += 32) {
          const std::span<const std::uint8_t> e(bytes.data() + off, 32);
          // A first byte of 0 ends the folder, and later slots are never looked at.
          if (e[0] == 0x00) break;
          // A free slot inside a long name breaks it. The pending state is reset so the entries
          // after it start afresh.
          if (e[0] == 0xE5) {
            if (lfnLeft != 0 || lfnDone) problems.push_back(path + ": long name broken by a free entry");
            lfnLeft = 0;
            lfnDone = false;
            continue;
          }
          // Attribute 0x0F under mask 0x3F marks a long-name entry. The entry with 0x40 set starts
          // a name and carries the count in its low 5 bits; each following entry must count down
          // by one and repeat the checksum in byte 13.
          if ((e[11] & 0x3F) == 0x0F) {
            if ((e[0] & 0x40) != 0) {
              if (lfnLeft != 0 || lfnDone) problems.push_back(path + ": long name without its short entry");
              lfnLeft = e[0] & 0x1F;
              lfnSum = e[13];
            } else if ((e[0] & 0x1F) != lfnLeft || e[13] != lfnSum) {
              problems.push_back(path + ": long name entries out of order");
            }
            --lfnLeft;
            lfnDone = lfnLeft == 0;
            continue;
          }
          std::uint8_t sum = 0;
          // Short-name checksum: rotate the sum right by one bit, then add the next of the 11 name
          // bytes. It must equal the checksum the preceding long-name entries carried.
          for (std::size_t i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
          const std::string name(reinterpret_cast<const char*>(e.data()), 11);
          // lfnLeft != 0 means the short entry came before all its long entries did.
          if (lfnLeft != 0 || (lfnDone && lfnSum != sum)) {
            problems.push_back(path + "/" + name + ": long name checksum or count wrong");
          }
          lfnLeft = 0;
          lfnDone = false;
          // Label entries own no clusters, so nothing below applies to them.
          if ((e[11] & 0x08) != 0) continue;  // volume label
          std::uint32_t first = GetU16Le(e, 26);
          // The high half of the first cluster number counts only on FAT32.
          if (bits == 32) first |= static_cast<std::uint32_t>(GetU16Le(e, 20)) << 16;
          const std::uint32_t size = GetU32Le(e, 28);
          const std::string child = path + "/" + name;
          // . must hold the folder's own cluster and .. its parent's, and neither may appear in
          // the root.
          if (name == ".          ") {
            if (isRoot || first != dirCluster) problems.push_back(child + ": wrong cluster");
            continue;
          }
          if (name == "..         ") {
            const std::uint32_t want = parentCluster;
            if (isRoot || first != want) problems.push_back(child + ": wrong cluster");
            continue;
          }
          if ((e[11] & 0x10) != 0) {
            if (first == 0) {
              problems.push_back(child + ": folder without a cluster");
              continue;
            }
            // Children of the root get 0 as the expected .. value, even on FAT32 where the root
            // has a real cluster.
            walk(first, isRoot ? 0 : dirCluster, child);
            continue;
          }
          if (first == 0) {
            if (size != 0) problems.push_back(child + ": size without clusters");
            continue;
          }
          const std::size_t got = chainOf(first, child).size();
          // Clusters expected from the size, rounded up: 1000 bytes in 2048-byte clusters need 1.
          // A size of 0 with a cluster present expects 0 and is reported.
          const std::size_t want = (std::uint64_t{size} + bpc - 1) / bpc;
          if (got != want) {
            problems.push_back(child + ": " + std::to_string(got) + " clusters for size " + std::to_string(size));
          }
        }
      };
  // The FAT32 root starts at the cluster in boot field 44, while 0 selects the fixed root of FAT12
  // and FAT16.
  const std::uint32_t rootCluster = bits == 32 ? GetU32Le(boot, 44) : 0;
  walk(rootCluster, 0, "");

  std::uint32_t free = 0;
  // After the walk, a cluster that is in use, unclaimed by any chain and not marked bad is
  // reported as lost.
  for (std::uint32_t c = 2; c <= maxCluster; ++c) {
    const std::uint32_t v = entry(c);
    if (v == 0) {
      ++free;
    } else if (!owned[c] && v != bad) {
      problems.push_back("lost cluster " + std::to_string(c));
    }
  }
  if (bits == 32) {
    // The FSInfo sector number sits at boot offset 48, and its free count at byte 488 must match
    // the count just made. 0xFFFFFFFF is accepted in place of a count.
    const std::vector<std::uint8_t> info = read(start + GetU16Le(boot, 48), 1);
    const std::uint32_t recorded = GetU32Le(info, 488);
    if (recorded != 0xFFFFFFFF && recorded != free) {
      problems.push_back("FSInfo free count " + std::to_string(recorded) + ", really " + std::to_string(free));
    }
  }
  return problems;
}

}  // namespace viduza::platform::sim::fatfs::test
