/*
 * Builds and edits disk images for the boot tests. One constructor formats a partition with
 * mkfs.fat, puts the template boot code around mkfs.fat's BPB, and writes a template MBR with one
 * partition entry. The other constructor runs the volume builder CLI, pads the file to the zone
 * size, and reads the volume's type, start and size back from the first partition entry. Later
 * calls change files through mtools, which addresses the volume by its byte offset, or rewrite
 * single 512-byte sectors. Every tool failure throws std::runtime_error.
 */
#include "test_disk.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "fat/boot_templates.h"
#include "run_program.h"

namespace viduza::fat::test {

namespace {

// Boot code begins where the BPB ends: byte 62 after the FAT12/16 extended BPB and byte 90 after
// the FAT32 one. It stops at 510, where the boot signature begins, so the signature is never
// overwritten.
constexpr std::size_t kFat16CodeStart = 62;
constexpr std::size_t kFat32CodeStart = 90;
constexpr std::size_t kCodeEnd = 510;
constexpr std::uint32_t kContinuationSector = 2;

// Throws with the full command and its combined output on any nonzero exit, including the -1 of a
// program that could not be started.
void Run(const std::vector<std::string>& argv, std::string* output = nullptr,
         const std::vector<std::string>& environment = {}) {
  const ProgramResult result = RunProgram(argv, environment);
  if (result.exitCode != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    throw std::runtime_error(command + "failed: " + result.output);
  }
  if (output != nullptr) *output = result.output;
}

// Little-endian, as on-disk FAT and MBR fields are: 0x12345678 is stored as 78 56 34 12; GetU32
// reverses it.
void PutU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

TestDisk::TestDisk(std::filesystem::path path, const TestVolume& volume)
    : path_(std::move(path)), volume_(volume) {
  std::filesystem::remove(path_);
  { std::ofstream create(path_, std::ios::binary); }
  // The file holds the sectors before the partition plus the partition itself: with start 63 and
  // 40000 sectors, that is 40063 × 512 = 20512256 bytes.
  std::filesystem::resize_file(path_, (std::uintmax_t{volume.start} + volume.sectors) * 512);

  // --offset places the file system at the partition's sector, -h records the same value as hidden
  // sectors, and --invariant fixes the volume ID and timestamps. The final size is counted in 1
  // KiB blocks, hence sectors / 2.
  std::vector<std::string> mkfs = {"mkfs.fat", "-F", std::to_string(volume.fatBits),
                                   "--offset", std::to_string(volume.start),
                                   "-h", std::to_string(volume.start), "--invariant"};
  if (volume.sectorsPerCluster != 0) {
    mkfs.insert(mkfs.end(), {"-s", std::to_string(volume.sectorsPerCluster)});
  }
  mkfs.insert(mkfs.end(), {path_.string(), std::to_string(volume.sectors / 2)});
  Run(mkfs);

  // Our boot code around mkfs.fat's BPB.
  const bool fat32 = volume.fatBits == 32;
  const SectorTemplate& code = fat32 ? kTemplate_fat32_boot : kTemplate_fat16_boot;
  // Only the 3-byte jump and the code from codeStart to 510 are copied, so mkfs.fat's OEM name,
  // BPB and signature remain.
  Sector boot = ReadSector(volume.start);
  std::copy_n(code.begin(), 3, boot.begin());
  const std::size_t codeStart = fat32 ? kFat32CodeStart : kFat16CodeStart;
  std::copy(code.begin() + codeStart, code.begin() + kCodeEnd, boot.begin() + codeStart);
  WriteSector(volume.start, boot);
  if (fat32) {
    Sector continuation{};
    std::copy(kTemplate_fat32_continuation.begin(), kTemplate_fat32_continuation.end(), continuation.begin());
    WriteSector(volume.start + kContinuationSector, continuation);
  }

  Sector mbr{};
  std::copy(kTemplate_mbr.begin(), kTemplate_mbr.end(), mbr.begin());
  // The partition type follows the FAT size: 0x01 for FAT12, 0x06 for FAT16, and 0x0B for anything
  // else, meaning FAT32. Offset 446 is the first partition entry.
  const std::uint8_t type = volume.fatBits == 12 ? 0x01 : volume.fatBits == 16 ? 0x06 : 0x0B;
  const auto entry = PartitionEntry(0x80, type, volume.start, volume.sectors);
  std::copy(entry.begin(), entry.end(), mbr.begin() + 446);
  WriteSector(0, mbr);
}

TestDisk::TestDisk(std::filesystem::path path, const BuilderImage& image) : path_(std::move(path)) {
  std::filesystem::remove(path_);
  std::vector<std::string> cli = {VIDUZA_CLI_PATH, "fat-image", "--sectors", std::to_string(image.sectors),
                                  "--boot-mode", std::to_string(image.bootMode)};
  if (!image.label.empty()) cli.insert(cli.end(), {"--label", image.label});
  cli.push_back(path_.string());
  Run(cli);
  // The CLI's output must fit in the zone; it is then extended to exactly image.sectors × 512
  // bytes.
  if (std::filesystem::file_size(path_) > std::uintmax_t{image.sectors} * 512) {
    throw std::runtime_error("the system area is larger than the zone");
  }
  std::filesystem::resize_file(path_, std::uintmax_t{image.sectors} * 512);

  const Sector mbr = ReadSector(0);
  const std::uint8_t* entry = mbr.data() + 446;
  // Reads the inverse of PartitionEntry: the type byte at offset 4 sets fatBits, and the LBA start
  // and size come from offsets 8 and 12.
  switch (entry[4]) {
    case 0x01: volume_.fatBits = 12; break;
    case 0x06: volume_.fatBits = 16; break;
    case 0x0B: volume_.fatBits = 32; break;
    default: throw std::runtime_error("unexpected partition type " + std::to_string(entry[4]));
  }
  volume_.start = GetU32(entry + 8);
  volume_.sectors = GetU32(entry + 12);
}

void TestDisk::ReplaceBootCode(const Bytes& mbr, const Bytes& bootSector) {
  constexpr std::size_t kMbrCodeEnd = 440;
  // Both inputs must be exactly one sector. Sector 0 keeps bytes 440 onward, including the
  // partition table; the boot sector keeps its BPB between the jump and codeStart, and its
  // signature.
  if (mbr.size() != 512 || bootSector.size() != 512) throw std::runtime_error("boot code is not one sector");
  Sector sector0 = ReadSector(0);
  std::copy_n(mbr.begin(), kMbrCodeEnd, sector0.begin());
  WriteSector(0, sector0);
  Sector boot = ReadSector(volume_.start);
  const std::size_t codeStart = volume_.fatBits == 32 ? kFat32CodeStart : kFat16CodeStart;
  std::copy_n(bootSector.begin(), 3, boot.begin());
  std::copy(bootSector.begin() + static_cast<std::ptrdiff_t>(codeStart), bootSector.begin() + kCodeEnd,
            boot.begin() + static_cast<std::ptrdiff_t>(codeStart));
  WriteSector(volume_.start, boot);
}

void TestDisk::Mtools(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv = args;
  // The volume inside the image: IMAGE@@BYTE_OFFSET.
  argv.insert(argv.begin() + 1, {"-i", path_.string() + "@@" + std::to_string(std::uint64_t{volume_.start} * 512)});
  Run(argv, output, {"MTOOLS_SKIP_CHECK=1"});
}

void TestDisk::CopyFile(const std::string& dosPath, const Bytes& data) {
  // The data goes through a temporary file next to the image; -o overwrites an existing DOS file
  // without asking.
  const std::filesystem::path source = path_.parent_path() / "mcopy.tmp";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  Mtools({"mcopy", "-o", source.string(), "::" + dosPath});
  std::filesystem::remove(source);
}

void TestDisk::DeleteFile(const std::string& dosPath) { Mtools({"mdel", "::" + dosPath}); }

void TestDisk::MakeDirectory(const std::string& dosPath) { Mtools({"mmd", "::" + dosPath}); }

std::string TestDisk::Clusters(const std::string& dosPath) {
  std::string output;
  Mtools({"mshowfat", "::" + dosPath}, &output);
  return output;
}

Sector ReadImageSector(const std::filesystem::path& image, std::uint32_t lba) {
  Sector sector{};
  std::ifstream in(image, std::ios::binary);
  // The LBA is widened before multiplying so lba × 512 cannot overflow 32 bits; reading past the
  // end fails and throws.
  in.seekg(static_cast<std::streamoff>(std::uint64_t{lba} * 512));
  in.read(reinterpret_cast<char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  if (!in) throw std::runtime_error("cannot read sector " + std::to_string(lba));
  return sector;
}

void WriteImageSector(const std::filesystem::path& image, std::uint32_t lba, const Sector& sector) {
  // Opening with in and out neither creates nor truncates the file, so only the 512 bytes at the
  // sector change, and a missing file makes the write throw.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(std::uint64_t{lba} * 512));
  out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  if (!out) throw std::runtime_error("cannot write sector " + std::to_string(lba));
}

Bytes ProbeFile(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(VIDUZA_FAT_BOOT_PROBE_DIR) / name;
  const std::string content = ReadWholeFile(path);
  // An empty probe file counts as missing.
  if (content.empty()) throw std::runtime_error("missing " + path.string());
  return Bytes(content.begin(), content.end());
}

Bytes SystemFileProbe(const std::string& marker) {
  // 3 × 512 + 4 = 1540. The probe must be 2048 bytes, so the marker area is 508 bytes. A marker of
  // 508 bytes or more is rejected, so at least one zero byte always follows the marker.
  constexpr std::size_t kMarkerOffset = 3 * 512 + 4;
  Bytes probe = ProbeFile("system_file_probe.bin");
  if (probe.size() != 2048 || marker.size() >= probe.size() - kMarkerOffset) {
    throw std::runtime_error("unexpected system file probe");
  }
  std::fill(probe.begin() + kMarkerOffset, probe.end(), std::uint8_t{0});
  std::copy(marker.begin(), marker.end(), probe.begin() + kMarkerOffset);
  return probe;
}

std::array<std::uint8_t, 16> PartitionEntry(std::uint8_t flag, std::uint8_t type, std::uint32_t start,
                                            std::uint32_t sectors) {
  // Apart from the flag and the type, the first eight bytes are fixed; the LBA start and size
  // follow little-endian at offsets 8 and 12.
  std::array<std::uint8_t, 16> entry{flag, 1, 1, 0, type, 0xFE, 0xFF, 0xFF};
  PutU32(entry.data() + 8, start);
  PutU32(entry.data() + 12, sectors);
  return entry;
}

}  // namespace viduza::fat::test
