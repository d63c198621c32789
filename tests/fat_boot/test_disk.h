#pragma once
// Disk images for the boot tests made without the volume builder: mkfs.fat
// formats the partition (its BPB stays), the boot code of the templates goes
// into the boot record and the master boot record template with one active
// entry into sector 0; mtools places the files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace viduza::fat::test {

using Sector = std::array<std::uint8_t, 512>;
using Bytes = std::vector<std::uint8_t>;

// Sectors of an image file (LBA). Throw std::runtime_error on failure.
Sector ReadImageSector(const std::filesystem::path& image, std::uint32_t lba);
void WriteImageSector(const std::filesystem::path& image, std::uint32_t lba, const Sector& sector);

struct TestVolume {
  int fatBits = 16;                 // 12, 16 or 32
  std::uint32_t start = 63;         // first sector of the partition (BPB_HiddSec)
  std::uint32_t sectors = 40000;    // sectors of the partition
  unsigned sectorsPerCluster = 0;   // 0: mkfs.fat's choice
};

// An image made by `viduza-cli fat-image` (the volume builder).
struct BuilderImage {
  std::uint32_t sectors = 0;  // the zone's sectors
  int bootMode = 5;           // 0, 1, 2 or 5
  std::string label;          // empty: no label
};

class TestDisk {
 public:
  // Throw std::runtime_error when a tool fails.
  // mkfs.fat formats the partition; our templates' code goes around its BPB.
  TestDisk(std::filesystem::path path, const TestVolume& volume);
  // The volume builder writes the system area; the file is then extended to
  // the zone's size. The volume is found through the partition entry.
  TestDisk(std::filesystem::path path, const BuilderImage& image);

  const std::filesystem::path& Path() const { return path_; }
  std::uint32_t VolumeStart() const { return volume_.start; }
  int FatBits() const { return volume_.fatBits; }

  // Files on the volume, by their DOS path ("IO.SYS", "DIR/A.BIN").
  void CopyFile(const std::string& dosPath, const Bytes& data);
  void DeleteFile(const std::string& dosPath);
  void MakeDirectory(const std::string& dosPath);
  // The clusters of a file as mtools lists them ("<2> <4-6>").
  std::string Clusters(const std::string& dosPath);

  // Replaces the code of the master boot record (bytes 0..439) and of the
  // volume's boot sector (the jump and the code after the BPB) with other
  // assemblies of the templates.
  void ReplaceBootCode(const Bytes& mbr, const Bytes& bootSector);

  // Sectors of the disk image (LBA).
  Sector ReadSector(std::uint32_t lba) const { return ReadImageSector(path_, lba); }
  void WriteSector(std::uint32_t lba, const Sector& sector) const { WriteImageSector(path_, lba, sector); }

 private:
  void Mtools(const std::vector<std::string>& args, std::string* output = nullptr);

  std::filesystem::path path_;
  TestVolume volume_;
};

// Loads a file assembled next to the test (the probes, the CHS variants).
Bytes ProbeFile(const std::string& name);

// The system file probe with its marker text replaced, e.g. "IO.SYS LOADED".
Bytes SystemFileProbe(const std::string& marker);

// The 16-byte partition entry the volume builder writes: active, CHS start
// 0/1/1, the FAT type, the end fields, LBA start and size.
std::array<std::uint8_t, 16> PartitionEntry(std::uint8_t flag, std::uint8_t type, std::uint32_t start,
                                            std::uint32_t sectors);

}  // namespace viduza::fat::test
