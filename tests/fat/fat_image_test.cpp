/*
 * Checks the FAT image builder TFAT byte by byte. Each test builds an image into a
 * MemorySectorSink or a file and reads fields at fixed offsets of the master boot record, boot
 * sector, FATs and root directory. Expected values come from template arrays, from PlanFatImage's
 * layout, or from worked numbers. Other tests run the viduza-cli fat-image command to check its
 * label rules, and build on several threads to check that builders running at the same time give
 * identical bytes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fat/boot_templates.h"
#include "fat/tfat.h"

namespace viduza::fat {
namespace {

// Little-endian: the low byte comes first, so the bytes 0x00, 0x02 read as 512. The shift applies
// to an int after promotion, so no bits are lost.
std::uint32_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
// Joins two 16-bit halves with the low half first.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Get16(b, at) | Get16(b, at + 2) << 16;
}
// Copies n raw bytes, zeros included, with no bounds check. The caller keeps at + n within the
// vector.
std::string Text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}
// Checks the half-open range [from, to).
bool AllZero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// Passes `sectors` as both size arguments. The file name is never opened because the image goes to
// the sink. A failed build is recorded by EXPECT_NE, and whatever the sink holds is still
// returned.
std::vector<std::uint8_t> Build(std::uint32_t sectors, std::uint8_t mode, std::optional<std::string> label = {}) {
  TFAT builder(sectors, sectors, "unused", mode, std::move(label));
  MemorySectorSink sink;
  EXPECT_NE(builder.BuildImage(sink), 0);
  return sink.Bytes();
}

class TempDir {
 public:
  // The random seed and test name give each test its own folder. create_directories throws if it
  // cannot make it.
  TempDir() : path_(std::filesystem::temp_directory_path() /
                    ("viduza-fat-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_);
  }
  // Deletes the folder and everything in it, including images written by BuildImage.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

TEST(FatImage, Fat16ImageLaysOutEveryStructure) {
  // 1,000,000 sectors, not bootable, label of 5 characters.
  const auto img = Build(1000000, kBootNotBootable, "ZONE1");
  // 592 sectors = 32 hidden + 8 reserved + 2 × 244 FAT + 64 root directory (1024 entries × 32
  // bytes). No data-area sectors are written.
  ASSERT_EQ(img.size(), 592u * kSectorSize);

  // Master boot record: the template's code, one active partition entry.
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + 446, kTemplate_mbr.begin()));
  const std::size_t e = 446;
  // Active entry, CHS start head 1, sector 1, cylinder 0, type 0x06, LBA start 32 and length
  // 999936.
  EXPECT_EQ(img[e], 0x80);
  EXPECT_EQ(img[e + 1], 1);
  EXPECT_EQ(img[e + 2], 1);
  EXPECT_EQ(img[e + 3], 0);
  EXPECT_EQ(img[e + 4], 0x06);
  // End head = 999936 / (32 sectors × 1023 cylinders) = 30. The end sector is 32 with the
  // cylinder's high bits set.
  EXPECT_EQ(img[e + 5], 999936u / (32 * 1023));
  EXPECT_EQ(img[e + 6], 0xC0 | 32);
  EXPECT_EQ(img[e + 7], 0xFF);
  EXPECT_EQ(Get32(img, e + 8), 32u);
  EXPECT_EQ(Get32(img, e + 12), 999936u);
  EXPECT_TRUE(AllZero(img, e + 16, 510));
  EXPECT_EQ(img[510], 0x55);
  EXPECT_EQ(img[511], 0xAA);
  // Sectors 1 to 31 before the partition stay zero.
  EXPECT_TRUE(AllZero(img, 512, 32 * kSectorSize));  // hidden sectors

  // Boot sector at the partition start.
  const std::size_t b = 32 * kSectorSize;
  EXPECT_EQ(img[b], 0xEB);
  EXPECT_EQ(img[b + 1], 0x3C);
  EXPECT_EQ(Text(img, b + 3, 8), "MSWIN4.1");
  EXPECT_EQ(Get16(img, b + 11), 512u);
  // 16 sectors per cluster and 8 reserved sectors. (999936 − 8 − 488 − 64) / 16 = 62461 clusters;
  // with two reserved 2-byte entries that is 124926 bytes, which fits in 244 FAT sectors.
  EXPECT_EQ(img[b + 13], 16);
  EXPECT_EQ(Get16(img, b + 14), 8u);
  EXPECT_EQ(img[b + 16], 2);
  EXPECT_EQ(Get16(img, b + 17), 1024u);
  // The 16-bit total is 0 because 999936 needs the 32-bit field at offset 32.
  EXPECT_EQ(Get16(img, b + 19), 0u);
  EXPECT_EQ(img[b + 21], 0xF8);
  EXPECT_EQ(Get16(img, b + 22), 244u);
  EXPECT_EQ(Get16(img, b + 24), 32u);
  // The head count and volume ID are taken from the template, not computed.
  EXPECT_EQ(Get16(img, b + 26), Get16(std::vector<std::uint8_t>(kTemplate_fat16_boot.begin(), kTemplate_fat16_boot.end()), 26));
  EXPECT_EQ(Get32(img, b + 28), 32u);
  EXPECT_EQ(Get32(img, b + 32), 999936u);
  EXPECT_EQ(img[b + 36], 0x80);
  EXPECT_EQ(img[b + 37], 0);
  EXPECT_EQ(img[b + 38], 0x29);
  EXPECT_EQ(Text(img, b + 39, 4), Text(std::vector<std::uint8_t>(kTemplate_fat16_boot.begin(), kTemplate_fat16_boot.end()), 39, 4));
  // The label is padded with spaces to 11 bytes.
  EXPECT_EQ(Text(img, b + 43, 11), "ZONE1      ");
  EXPECT_EQ(Text(img, b + 54, 8), "FAT16   ");
  EXPECT_TRUE(std::equal(img.begin() + b + 62, img.begin() + b + 512, kTemplate_fat16_boot.begin() + 62));

  // Two FATs of 244 sectors, then the root directory with the label entry.
  const std::size_t fat1 = (32 + 8) * kSectorSize;
  const std::size_t fat2 = fat1 + 244 * kSectorSize;
  for (std::size_t fat : {fat1, fat2}) {
    // Each FAT begins with media byte F8, FF, then an FF FF end marker. The zeros after it leave
    // every cluster free.
    EXPECT_EQ(Text(img, fat, 4), std::string("\xF8\xFF\xFF\xFF"));
    EXPECT_TRUE(AllZero(img, fat + 4, fat + 244 * kSectorSize));
  }
  const std::size_t root = fat2 + 244 * kSectorSize;
  EXPECT_EQ(Text(img, root, 11), "ZONE1      ");
  // Attribute 0x08 marks a volume-label entry. Everything after it up to the image end is zero.
  EXPECT_EQ(img[root + 11], 0x08);
  EXPECT_TRUE(AllZero(img, root + 12, img.size()));
}

TEST(FatImage, NoLabelWritesNoEntry) {
  const auto img = Build(20000, kBootNotBootable, "");
  const auto p = PlanFatImage(20000, kBootNotBootable);
  // The root directory is the image's last 64 sectors. With an empty label, no entry is written
  // and the boot sector carries "NO NAME".
  const std::size_t root = (p->ImageSectors() - 64) * kSectorSize;
  EXPECT_TRUE(AllZero(img, root, img.size()));
  EXPECT_EQ(Text(img, 32 * kSectorSize + 43, 11), "NO NAME    ");
}

TEST(FatImage, Fat12FatStartsWithTheMediaByte) {
  for (std::uint8_t mode : {kBootZip32, kBootNotBootable}) {
    const auto img = Build(4000, mode);
    const auto p = PlanFatImage(4000, mode);
    // In both modes the first FAT follows the hidden and reserved sectors. Its 3-byte FAT12 header
    // is media, FF, FF, and byte 3 stays zero.
    const std::size_t fat = (p->hiddenSectors + p->reservedSectors) * kSectorSize;
    EXPECT_EQ(img[fat], p->media);
    EXPECT_EQ(img[fat + 1], 0xFF);
    EXPECT_EQ(img[fat + 2], 0xFF);
    EXPECT_EQ(img[fat + 3], 0x00);
    EXPECT_EQ(Text(img, 32 * kSectorSize + 54, 8), "FAT12   ");
  }
}

TEST(FatImage, Fat32BootRecordSectors) {
  for (std::uint8_t mode : {kBootHdd, kBootNotBootable}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto img = Build(4194304, mode, "BIG");
    // 63 hidden + 32 reserved + 2 FATs of 4092 + 8 sectors for one cluster holding the root
    // directory.
    ASSERT_EQ(img.size(), (63u + 32 + 2 * 4092 + 8) * kSectorSize);
    // Sector n counts from the partition start at sector 63.
    auto sector = [&](std::size_t n) {
      return std::vector<std::uint8_t>(img.begin() + static_cast<std::ptrdiff_t>((63 + n) * kSectorSize),
                                       img.begin() + static_cast<std::ptrdiff_t>((64 + n) * kSectorSize));
    };
    const auto boot = sector(0);
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(boot[1], 0x58);
    EXPECT_EQ(boot[13], 8);
    EXPECT_EQ(Get16(boot, 14), 32u);
    // FAT32 leaves the root entry count and the 16-bit FAT size at 0. The 32-bit FAT size at 36 is
    // 4092, the root starts at cluster 2, FSInfo is sector 1 and the backup boot record is sector
    // 6.
    EXPECT_EQ(Get16(boot, 17), 0u);
    EXPECT_EQ(Get16(boot, 22), 0u);
    EXPECT_EQ(Get16(boot, 24), 63u);
    EXPECT_EQ(Get32(boot, 28), 63u);
    EXPECT_EQ(Get32(boot, 32), 4194178u);
    EXPECT_EQ(Get32(boot, 36), 4092u);
    EXPECT_EQ(Get16(boot, 40), 0u);
    EXPECT_EQ(Get16(boot, 42), 0u);
    EXPECT_EQ(Get32(boot, 44), 2u);
    EXPECT_EQ(Get16(boot, 48), 1u);
    EXPECT_EQ(Get16(boot, 50), 6u);
    EXPECT_EQ(boot[64], 0x80);
    EXPECT_EQ(boot[66], 0x29);
    EXPECT_EQ(Text(boot, 71, 11), "BIG        ");
    EXPECT_EQ(Text(boot, 82, 8), "FAT32   ");
    // In HDD mode heads = 4194178 / (8 × 1023) = 512; the other modes write 128.
    EXPECT_EQ(Get16(boot, 26), mode == kBootHdd ? 4194178u / (8 * 1023) : 128u);

    const auto fsInfo = sector(1);
    EXPECT_EQ(Get32(fsInfo, 0), 0x41615252u);
    EXPECT_EQ(Get32(fsInfo, 484), 0x61417272u);
    // The free count is one less than the cluster count because the root directory holds one
    // cluster.
    EXPECT_EQ(Get32(fsInfo, 488), PlanFatImage(4194304, mode)->ClusterCount() - 1);
    EXPECT_EQ(Get32(fsInfo, 492), 2u);
    EXPECT_EQ(Get32(fsInfo, 508), 0xAA550000u);
    EXPECT_TRUE(AllZero(fsInfo, 4, 484));

    std::vector<std::uint8_t> continuation(kTemplate_fat32_continuation.begin(), kTemplate_fat32_continuation.end());
    // A bootable image gets the template's third sector. A non-bootable one gets a blank sector
    // ending 55 AA.
    if (mode == kBootNotBootable) {
      continuation.assign(kSectorSize, 0);
      continuation[510] = 0x55;
      continuation[511] = 0xAA;
    }
    EXPECT_EQ(sector(2), continuation);
    // Sectors 6 to 8 repeat sectors 0 to 2.
    EXPECT_EQ(sector(6), boot);
    EXPECT_EQ(sector(7), fsInfo);
    EXPECT_EQ(sector(8), continuation);
    const auto shifted = sector(12);
    // Sector 12 holds the continuation template shifted by one byte, ending 00 00 55 AA.
    EXPECT_TRUE(std::equal(shifted.begin(), shifted.begin() + 508, kTemplate_fat32_continuation.begin() + 1));
    EXPECT_EQ(Text(shifted, 508, 4), std::string("\0\0\x55\xAA", 4));
    for (std::size_t n : {3u, 4u, 5u, 9u, 10u, 11u, 13u, 31u}) {
      EXPECT_TRUE(AllZero(sector(n), 0, kSectorSize)) << n;
    }
    const std::size_t fat = (63 + 32) * kSectorSize;
    // Three 28-bit FAT entries: media, end marker, and end-of-chain for the root directory's
    // cluster 2.
    EXPECT_EQ(Text(img, fat, 12), std::string("\xF8\xFF\xFF\x0F\xFF\xFF\xFF\x0F\xFF\xFF\xFF\x0F", 12));
    const std::size_t root = fat + 2 * 4092 * kSectorSize;
    EXPECT_EQ(Text(img, root, 12), std::string("BIG        \x08", 12));
  }
}

TEST(FatImage, BuildImageFileMatchesFatSystemSectors) {
  TempDir dir;
  // The sizes run from 150 to 20,000,000 sectors. FatSystemSectors must report one sector more
  // than the file holds.
  for (std::uint32_t n : {150u, 5000u, 9000u, 300000u, 4194303u, 4194304u, 20000000u}) {
    const auto file = dir / "FS003.fat";
    TFAT builder(n, n, file.string(), kBootNotBootable);
    ASSERT_NE(builder.BuildImage(), 0) << n;
    const auto bytes = std::filesystem::file_size(file);
    EXPECT_EQ(bytes % kSectorSize, 0u);
    EXPECT_EQ(FatSystemSectors(n), bytes / kSectorSize + 1) << n;

    // The file holds exactly the bytes of the in-memory image.
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> fromFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Building to a file and building to a sink must give the same bytes.
    EXPECT_EQ(fromFile, Build(n, kBootNotBootable)) << n;
  }
}

TEST(FatImage, BuildImageFailsWithoutWritingWhenTheFileCannotBeCreated) {
  TempDir dir;
  const auto file = dir / "no-such-folder" / "FS000.fat";
  TFAT builder(100000, 100000, file.string(), kBootNotBootable);
  // An unopenable path gives 0 and leaves no file. A 50-sector volume is refused before any file
  // is created.
  EXPECT_EQ(builder.BuildImage(), 0);
  EXPECT_FALSE(std::filesystem::exists(file));

  TFAT tooSmall(50, 50, (dir / "small.fat").string(), kBootNotBootable);
  EXPECT_EQ(tooSmall.BuildImage(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "small.fat"));
}

TEST(FatImage, LongLabelIsCutToElevenCharacters) {
  const auto img = Build(20000, kBootNotBootable, "ABCDEFGHIJKLMNOP");
  const auto p = PlanFatImage(20000, kBootNotBootable);
  const std::size_t root = (p->ImageSectors() - 64) * kSectorSize;
  // Only the first 11 characters are kept.
  EXPECT_EQ(Text(img, root, 12), std::string("ABCDEFGHIJK\x08", 12));
}

// viduza-cli fat-image takes a label only as a FAT volume can carry it:
// lower case is upper-cased, characters FAT forbids are refused with the
// rule and no image is written.
TEST(FatImage, CommandLineLabelsUpperCasedOrRefused) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "fat-image-labels";
  std::filesystem::create_directories(dir);
  const std::filesystem::path out = dir / "zone.img";
  const auto contents = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  const auto run = [&](const std::string& label) {
    std::filesystem::remove(out);
    // Every argument is single-quoted for the shell, and stderr goes to err.txt for the message
    // check.
    const std::string command = std::string("'") + VIDUZA_CLI_PATH + "' fat-image --sectors 20000 --label '" + label +
                                "' '" + out.string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    const std::vector<std::uint8_t> err = contents(dir / "err.txt");
    // Yields -1 when the process did not exit normally.
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end()));
  };
  const auto p = PlanFatImage(20000, kBootNotBootable);
  const std::size_t root = (p->ImageSectors() - 64) * kSectorSize;
  {
    const auto [status, err] = run("my disk");
    ASSERT_EQ(status, 0) << err;
    const std::vector<std::uint8_t> img = contents(out);
    ASSERT_GT(img.size(), root + 12);
    EXPECT_EQ(Text(img, root, 12), std::string("MY DISK    \x08", 12));
  }
  // Each label must give exit status 2 and the rule's message. Removing `out` before every run
  // means its absence proves nothing was written.
  for (const char* label : {"A*B?", " AB", "x.y", "   ", "caf\xC3\xA9", "A\tB", "A\"B", "ABCDEFGHIJKL"}) {
    SCOPED_TRACE(label);
    const auto [status, err] = run(label);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("is not a FAT volume label: at most 11 letters"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  std::filesystem::remove_all(dir);
}

TEST(FatImage, BuildersOnSeveralThreadsAgree) {
  // Each port's worker builds its own images at the same time.
  const std::vector<std::uint8_t> fat16 = Build(300000, kBootHdd, "P");
  const std::vector<std::uint8_t> fat32 = Build(5000000, kBootZip63, "P");
  std::vector<std::vector<std::uint8_t>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      const bool big = i % 2 != 0;
      TFAT builder(big ? 5000000u : 300000u, 0, "", big ? kBootZip63 : kBootHdd, "P");
      MemorySectorSink sink;
      // A failed build leaves its result empty, so the comparison below reports it.
      if (builder.BuildImage(sink) != 0) results[i] = sink.Bytes();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i % 2 != 0 ? fat32 : fat16) << i;
  }
}

}  // namespace
}  // namespace viduza::fat
