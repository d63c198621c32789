/*
 * Writes a planned FAT layout as a sector image. Only the master boot record, the boot record, the
 * first sector of each FAT and the first root directory sector are built; everything between them
 * is skipped, so the sink leaves it zero. Each sector starts from a copy of a template or a zeroed
 * array. The Writer keeps the running sector index and a success flag that every write adds to,
 * and Finish sets the image length to that index.
 */
#include "fat/fat_image_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fat/boot_templates.h"
#include "shared/byte_order.h"

namespace viduza::fat {
namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

// Keeps only the low 16 bits of v, stored little-endian.
void Put16(Sector& s, std::size_t at, std::uint32_t v) { SetU16Le(s, at, static_cast<std::uint16_t>(v)); }
void Put32(Sector& s, std::size_t at, std::uint32_t v) { SetU32Le(s, at, v); }
// Pads with blanks up to width. Text longer than width is cut, so at most width bytes are ever
// written.
void PutText(Sector& s, std::size_t at, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    s[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
  }
}
void PutSignature(Sector& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
}

std::string_view FatTypeText(FatType type) {
  switch (type) {
    case FatType::Fat12: return "FAT12";
    case FatType::Fat16: return "FAT16";
    case FatType::Fat32: return "FAT32";
  }
  // Reached only for a value outside the three enumerators.
  return "FAT16";
}

std::string_view VolumeLabel(std::string_view label) { return label.substr(0, 11); }

Sector MasterBootRecord(const FatPass& p) {
  Sector s = kTemplate_mbr;
  // The first of the master boot record's four 16-byte partition entries.
  const std::size_t e = 446;
  s[e + 0] = 0x80;  // active
  s[e + 1] = 1;     // start head 1
  s[e + 2] = 1;     // start sector 1, cylinder bits 0
  s[e + 3] = 0;     // start cylinder 0
  s[e + 4] = static_cast<std::uint8_t>(p.type);
  // End head. Its value is the volume's sector count over one head's 1,023 cylinders of sectors,
  // keeping only the low 8 bits. With 1,000,000 sectors and 63 per track that is 1,000,000 /
  // 64,449 = 15.
  s[e + 5] = static_cast<std::uint8_t>(p.totalSectors / (p.partitionSectorsPerTrack * 1023u));
  // Sectors per track go in the low 6 bits and the cylinder's high bits are all set: 63 gives
  // 0xFF, 32 gives 0xE0.
  s[e + 6] = static_cast<std::uint8_t>((p.partitionSectorsPerTrack & 0x3F) | 0xC0);
  s[e + 7] = 0xFF;
  Put32(s, e + 8, p.hiddenSectors);
  Put32(s, e + 12, p.totalSectors);
  return s;
}

Sector BootSector(const FatPass& p, std::string_view label) {
  const bool fat32 = p.type == FatType::Fat32;
  Sector s = fat32 ? kTemplate_fat32_boot : kTemplate_fat16_boot;
  PutText(s, 3, "MSWIN4.1", 8);
  Put16(s, 11, kSectorSize);
  s[13] = p.sectorsPerCluster;
  Put16(s, 14, p.reservedSectors);
  s[16] = p.numFats;
  Put16(s, 17, p.rootEntryCount);
  // Exactly one of the two total fields is non-zero. 65,535 sectors go here; 65,536 go in the
  // 32-bit field at 32.
  Put16(s, 19, p.totalSectors <= 0xFFFF ? p.totalSectors : 0);
  s[21] = p.media;
  Put16(s, 22, fat32 ? 0 : p.sectorsPerFat);
  Put16(s, 24, p.bpbSectorsPerTrack);
  // Outside hard-disk mode the template's head count stays.
  if (p.bootMode == kBootHdd) Put16(s, 26, p.numHeads);
  Put32(s, 28, p.hiddenSectors);
  Put32(s, 32, p.totalSectors > 0xFFFF ? p.totalSectors : 0);
  // FAT32 inserts 28 bytes of its own fields before the shared extended fields, moving them from
  // 36 to 64.
  const std::size_t ext = fat32 ? 64 : 36;  // extended boot record fields
  if (fat32) {
    Put32(s, 36, p.sectorsPerFat);
    Put16(s, 40, 0);  // BPB_ExtFlags: FATs mirrored
    Put16(s, 42, 0);  // BPB_FSVer
    Put32(s, 44, 2);  // BPB_RootClus
    Put16(s, 48, 1);  // BPB_FSInfo
    Put16(s, 50, 6);  // BPB_BkBootSec
  }
  s[ext + 0] = 0x80;  // BS_DrvNum
  s[ext + 1] = 0;     // BS_Reserved1
  s[ext + 2] = 0x29;  // BS_BootSig
  // The boot sector names the same label as the root directory's entry.
  PutText(s, ext + 7, label.empty() ? std::string_view("NO NAME") : VolumeLabel(label), 11);
  PutText(s, ext + 18, FatTypeText(p.type), 8);
  return s;
}

Sector FsInfoSector(const FatPass& p) {
  Sector s{};
  Put32(s, 0, 0x41615252);    // FSI_LeadSig
  Put32(s, 484, 0x61417272);  // FSI_StrucSig
  // Every cluster but the root directory's is free; readers check the count.
  Put32(s, 488, p.ClusterCount() - 1);  // FSI_Free_Count
  Put32(s, 492, 2);           // FSI_Nxt_Free
  Put32(s, 508, 0xAA550000);  // FSI_TrailSig
  return s;
}

Sector FirstFatSector(const FatPass& p) {
  Sector s{};
  // FAT entry 0 carries the media byte in its low byte; readers refuse a FAT
  // whose first byte differs from the boot sector's media byte.
  switch (p.type) {
    case FatType::Fat32: {
      // Entries 0 and 1, and cluster 2 (the root directory) as end of chain.
      constexpr std::uint8_t head[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
      std::copy(std::begin(head), std::end(head), s.begin());
      break;
    }
    case FatType::Fat16: {
      constexpr std::uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF};
      std::copy(std::begin(head), std::end(head), s.begin());
      break;
    }
    case FatType::Fat12: {
      constexpr std::uint8_t head[] = {0xF0, 0xFF, 0xFF};
      std::copy(std::begin(head), std::end(head), s.begin());
      break;
    }
  }
  // The media byte overrides the head's first byte. For example, zip32 mode puts 0xF0 into a FAT16
  // FAT.
  s[0] = p.media;
  return s;
}

Sector FirstRootSector(std::string_view label) {
  Sector s{};
  if (!label.empty()) {
    PutText(s, 0, VolumeLabel(label), 11);
    s[11] = 0x08;  // volume ID
  }
  return s;
}

class Writer {
 public:
  explicit Writer(ISectorSink& sink) : sink_(sink) {}
  void Put(const Sector& s) {
    // WriteSector is called before ok_ is read, so writes continue after a failure and only the
    // result remembers it.
    ok_ = sink_.WriteSector(next_, SectorView(s)) && ok_;
    ++next_;
  }
  // Advances the index without calling the sink; such sectors read as zero.
  void Skip(std::uint64_t zeroSectors) { next_ += zeroSectors; }
  std::uint64_t Position() const { return next_; }
  // The sink is finished even after a failed write. The length includes trailing skipped sectors.
  bool Finish() { return sink_.Finish(next_) && ok_; }

 private:
  ISectorSink& sink_;
  std::uint64_t next_ = 0;
  bool ok_ = true;
};

void WriteFat32BootRecord(const FatPass& p, std::string_view label, Writer& w) {
  const Sector boot = BootSector(p, label);
  const Sector fsInfo = FsInfoSector(p);
  Sector continuation{};
  // A not-bootable volume gets a third sector that holds nothing but the signature.
  if (p.bootMode == kBootNotBootable) {
    PutSignature(continuation);
  } else {
    continuation = kTemplate_fat32_continuation;
  }
  // A copy of the continuation moved down by one byte, signature restored.
  Sector shifted{};
  // Template bytes 1 through 509 land at 0 through 508; 508 and 509 are then cleared.
  std::copy(kTemplate_fat32_continuation.begin() + 1, kTemplate_fat32_continuation.begin() + 510,
            shifted.begin());
  shifted[508] = 0;
  shifted[509] = 0;
  PutSignature(shifted);

  w.Put(boot);          // 0
  w.Put(fsInfo);        // 1
  w.Put(continuation);  // 2
  w.Skip(3);            // 3..5
  // Sector 6 matches the BPB_BkBootSec value written into the boot sector.
  w.Put(boot);          // 6: backup boot sector
  w.Put(fsInfo);        // 7
  w.Put(continuation);  // 8
  w.Skip(3);            // 9..11
  w.Put(shifted);       // 12
  // The final FAT32 pass always reserves 32 sectors, so 19 more are skipped here.
  w.Skip(p.reservedSectors - 13u);
}

}  // namespace

bool WriteFatImage(const FatPass& p, std::string_view label, ISectorSink& sink) {
  Writer w(sink);
  w.Put(MasterBootRecord(p));
  // The master boot record took one hidden sector: with 63 hidden sectors, 62 are skipped and the
  // boot record lands at sector 63.
  w.Skip(p.hiddenSectors - 1u);

  if (p.type == FatType::Fat32) {
    WriteFat32BootRecord(p, label, w);
  } else {
    w.Put(BootSector(p, label));
    // The remainder of the reserved area, which the padded reserved count ends on an 8-sector
    // boundary.
    w.Skip(p.reservedSectors - 1u);
  }

  const Sector fatHead = FirstFatSector(p);
  // Each FAT copy gets the same first sector; the rest of each copy stays zero.
  for (unsigned i = 0; i < p.numFats; ++i) {
    w.Put(fatHead);
    w.Skip(p.sectorsPerFat - 1u);
  }

  w.Put(FirstRootSector(label));
  // For FAT32 this is one cluster, the root directory's cluster 2.
  w.Skip(p.rootSectorsWritten - 1u);
  return w.Finish();
}

}  // namespace viduza::fat
