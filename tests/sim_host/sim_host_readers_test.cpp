// Volumes written through the simulated host's drive letters, read by
// independent readers: fsck.fat finds them clean and mtools reads the files
// back; and files that mtools wrote are read through the drive letter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <array>
#include <fstream>
#include <regex>

#include "shared/run_command.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/unit_export.h"
#include "settings/temp_folder.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::test {
namespace {

namespace fs = std::filesystem;
using viduza::testing::CommandRun;
using viduza::testing::RunCommand;
using namespace platform;
using platform::sim::SimHost;
using testing::Pattern;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Assembles a little-endian 32-bit value from four bytes, low byte first; for example, the bytes
// 00 08 00 00 give 2048.
std::uint32_t Le32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Calls visit(lba, sector) for every sector of an image file that is not all
// zero, lba counted from `first`; only the file's data extents are read, so
// the holes of a sparse image of gigabytes cost nothing.
template <typename Visit>
void ForEachSector(const fs::path& image, std::uint64_t first, std::uint64_t count, Visit visit) {
  const int fd = ::open(image.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The range is turned into byte offsets. For example, first = 2048 and count = 100 give begin =
  // 1048576 and end = 1099776.
  const auto begin = static_cast<off_t>(first * 512), end = static_cast<off_t>((first + count) * 512);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (off_t at = begin; at < end;) {
    // SEEK_DATA moves to the next data extent at or after `at`. A negative result (no more data)
    // or an extent past the range ends the walk.
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    // The end of this data extent is where SEEK_HOLE finds the next hole, clamped to the end of
    // the range.
    const off_t hole = std::min(::lseek(fd, data, SEEK_HOLE), end);
    // An extent may begin inside a sector, so reading starts at that sector's first byte; data
    // found at byte 1300 is read from 1024.
    for (off_t pos = data - data % 512; pos < hole;) {
      const auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(chunk.size()), hole - pos));
      const ssize_t got = ::pread(fd, chunk.data(), n, pos);
      if (got <= 0) break;
      // Only sectors lying wholly inside the bytes that pread returned are visited, and all-zero
      // ones are skipped, so holes and zeroed sectors look alike to the caller.
      for (std::size_t i = 0; i + 512 <= static_cast<std::size_t>(got); i += 512) {
        const std::uint8_t* p = chunk.data() + i;
        if (std::any_of(p, p + 512, [](std::uint8_t b) { return b != 0; })) {
          // The lba is relative to `first`; with begin = 1048576, pos = 1049600 and i = 512, the
          // sector visited is 2 + 1 = 3.
          visit(static_cast<std::uint64_t>(pos - begin) / 512 + i / 512, p);
        }
      }
      pos += got;
    }
    // The next search starts at the hole rounded up to a sector boundary: 1300 becomes 1536, and
    // 1536 stays 1536.
    at = hole + (512 - hole % 512) % 512;
  }
  ::close(fd);
}

// The partition of a unit image on its own (fsck.fat reads no partition
// table); the whole image when the volume starts at sector 0.
void ExtractPartition(const fs::path& unit, const fs::path& part) {
  std::array<std::uint8_t, 512> mbr{};
  {
    std::ifstream in(unit, std::ios::binary);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
  }
  std::uint64_t start = 0, count = fs::file_size(unit) / 512;
  // A first byte of 0xEB or 0xE9 is a boot sector's jump, so the volume starts at sector 0.
  // Otherwise a non-zero type byte in the first partition entry (offset 446 + 4) marks a
  // partitioned image, whose start LBA and sector count sit at 454 and 458.
  if (mbr[0] != 0xEB && mbr[0] != 0xE9 && mbr[450] != 0) {
    start = Le32(&mbr[454]);
    count = Le32(&mbr[458]);
  }
  {
    // The file is truncated and only non-zero sectors are written at their own offsets, so skipped
    // sectors stay holes.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    ForEachSector(unit, start, count, [&](std::uint64_t lba, const std::uint8_t* p) {
      out.seekp(static_cast<std::streamoff>(lba * 512));
      out.write(reinterpret_cast<const char*>(p), 512);
    });
  }
  // Trailing all-zero sectors were never written, so the file is sized to the full partition here.
  fs::resize_file(part, count * 512);
}

SparseMedium MediumFromImage(const fs::path& image) {
  SparseMedium medium;
  // The medium is as large as the image, but only its non-zero sectors are stored.
  medium.sectors = fs::file_size(image) / 512;
  ForEachSector(image, 0, medium.sectors, [&](std::uint64_t lba, const std::uint8_t* p) { medium.Write(lba, p); });
  return medium;
}

// Creates or overwrites the file with write-through and writes it in 128 KiB pieces, returning the
// first error. For example, 600000 bytes go as four 131072-byte pieces and one of 75712.
HostError WriteFile(IHostFiles& files, const std::string& path, const std::vector<std::uint8_t>& data) {
  std::unique_ptr<IHostFile> file;
  FileOpenOptions options;
  options.access = kGenericRead | kGenericWrite;
  options.share = kShareRead | kShareWrite;
  options.disposition = CreationDisposition::CreateAlways;
  options.flags = kFlagWriteThrough;
  if (const HostError error = files.OpenFile(path, options, file); error != kErrorSuccess) return error;
  for (std::size_t at = 0; at < data.size(); at += 131072) {
    std::uint32_t written = 0;
    const auto piece = std::span(data).subspan(at, std::min<std::size_t>(131072, data.size() - at));
    if (const HostError error = file->Write(piece, written); error != kErrorSuccess) return error;
  }
  return kErrorSuccess;
}

// One FAT volume to test. `sectors` sizes the unit given to FatUnit, and `bigFile` is the byte
// size of the nested file and of each fill file.
struct ReaderCase {
  const char* name;
  std::uint32_t sectors;
  std::size_t bigFile;
  bool fillUp;  // write until the volume is full
};

class SimHostReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(SimHostReaders, WhatTheDriveLetterWroteReadsBackElsewhere) {
  TempFolder folder;
  // The second value is the user default LCID, as the system test shows.
  SimHost host({18, 1033, (folder / "VIDuza.exe").string(), folder.Path().string()});
  IHostFiles& files = host.Files();
  const auto disk = std::make_shared<MemoryUsbDisk>(TestIdentity("RD01"),
                                                    std::vector<MemoryUnit>{FatUnit(GetParam().sectors)});
  // The disk's unit appears as drive D:, which every path below uses.
  ASSERT_TRUE(host.Plug(0, disk));
  ASSERT_EQ(files.MakeDirectory("D:\\Login Files"), kErrorSuccess);
  ASSERT_EQ(files.MakeDirectory("D:\\Login Files\\Nested folder with a long name"), kErrorSuccess);
  const auto big = Pattern(GetParam().bigFile, 9);
  ASSERT_EQ(WriteFile(files, "D:\\Login Files\\Nested folder with a long name\\Several megabytes.bin", big),
            kErrorSuccess);
  ASSERT_EQ(WriteFile(files, "D:\\autorun.inf", Pattern(100, 1)), kErrorSuccess);
  if (GetParam().fillUp) {
    // The write that does not fit fails cleanly.
    HostError full = kErrorSuccess;
    // Fill files of bigFile bytes are written until one fails. The cap of 1000 bounds the loop if
    // the volume never reports full.
    for (int i = 0; i < 1000 && full == kErrorSuccess; ++i) {
      full = WriteFile(files, "D:\\fill" + std::to_string(i) + ".bin", Pattern(GetParam().bigFile, 2));
    }
    EXPECT_EQ(full, kErrorDiskFull);
  }
  // The disk is unplugged before export, so the image holds everything the host wrote.
  ASSERT_NE(host.Unplug(0), nullptr);

  const fs::path unit = folder / "unit.img";
  const fs::path part = folder / "part.img";
  std::string error;
  ASSERT_TRUE(platform::sim::ExportUnitImage(*disk, 0, unit, error)) << error;
  ExtractPartition(unit, part);
  // -n makes fsck.fat change nothing and -v makes it list what it checks.
  const CommandRun fsck = RunCommand("fsck.fat -n -v " + part.string());
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // fsck.fat can exit with 0 and still report a problem, so its output is also searched for
  // complaint words.
  static const std::regex complaint("(differ|invalid|Invalid|wrong|should be|[Bb]ad |[Cc]orrect|Perform changes|"
                                    "Leaving filesystem|Orphan|lost|Free cluster summary)");
  EXPECT_FALSE(std::regex_search(fsck.output, complaint)) << fsck.output;

  const fs::path out = folder / "out.bin";
  const std::string inside = "'::/Login Files/Nested folder with a long name/Several megabytes.bin'";
  // mtype writes the file to standard output, which the shell redirects to out.bin for a byte
  // comparison.
  const CommandRun type = RunCommand("mtype -i " + part.string() + " " + inside + " > " + out.string());
  EXPECT_EQ(type.status, 0) << type.output;
  EXPECT_EQ(ReadBytes(out), big);

  // The other way: mtools writes, the drive letter reads.
  WriteBytes(folder / "from-mtools.txt", Pattern(5000, 4));
  // mtools now changes part.img itself, which has no partition table, so the re-plugged disk sees
  // the volume at sector 0.
  const CommandRun md = RunCommand("mmd -i " + part.string() + " '::/Written by another reader'");
  ASSERT_EQ(md.status, 0) << md.output;
  const CommandRun copy = RunCommand("mcopy -i " + part.string() + " " + (folder / "from-mtools.txt").string() +
                              " '::/Written by another reader/A file from mtools.txt'");
  ASSERT_EQ(copy.status, 0) << copy.output;
  MemoryUnit fromImage;
  fromImage.medium = MediumFromImage(part);  // a volume from sector 0 this time
  const auto reread = std::make_shared<MemoryUsbDisk>(TestIdentity("RD02"), std::vector<MemoryUnit>{fromImage});
  // Slot 0 is empty again, so this disk is reached as D: once more.
  ASSERT_TRUE(host.Plug(1, reread));
  std::unique_ptr<IHostFile> file;
  FileOpenOptions read;
  // The path's case differs from what mcopy wrote, so the lookup has to ignore case.
  ASSERT_EQ(files.OpenFile("D:\\written by another reader\\a file from MTOOLS.txt", read, file), kErrorSuccess);
  // The buffer is larger than the 5000-byte file, so one read returns it all and `got` gives its
  // true length.
  std::vector<std::uint8_t> data(6000);
  std::uint32_t got = 0;
  ASSERT_EQ(file->Read(data, got), kErrorSuccess);
  data.resize(got);
  EXPECT_EQ(data, Pattern(5000, 4));
}

// The third case has 0x400000 + 20000 sectors, a sparse image of over 2 GiB that is not filled up.
// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(FatTypes, SimHostReaders,
                         ::testing::Values(ReaderCase{"Fat12", 8000, 600000, true},
                                           ReaderCase{"Fat16", 60000, 3000000, true},
                                           ReaderCase{"Fat32", 0x400000 + 20000, 5000000, false}),
                         [](const ::testing::TestParamInfo<ReaderCase>& c) { return c.param.name; });

}  // namespace
}  // namespace viduza::test
