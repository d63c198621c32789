// Every image the builder makes must be a volume that independent readers
// accept as the intended FAT type: fsck.fat (dosfstools) checks it without
// complaint and mtools lists it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "shared/run_command.h"
#include "fat/tfat.h"

namespace viduza::fat {
namespace {

namespace fs = std::filesystem;
using viduza::testing::CommandRun;
using viduza::testing::RunCommand;

class ReaderCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("viduza-fat-readers-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the zone image, checks the volume inside it with both readers.
  void Check(std::uint32_t sectors, std::uint8_t mode, const std::string& label = "") {
    SCOPED_TRACE("sectors " + std::to_string(sectors) + ", boot mode " + std::to_string(mode) +
                 (label.empty() ? "" : ", label " + label));
    const fs::path zone = dir_ / "zone.img";
    const fs::path part = dir_ / "part.img";
    TFAT builder(sectors, sectors, zone.string(), mode, label);
    ASSERT_NE(builder.BuildImage(), 0);
    const FatPass& p = *builder.layout();

    // The zone on the disk: the image at its start, the rest unwritten.
    fs::resize_file(zone, std::uint64_t{sectors} * kSectorSize);
    // fsck.fat takes the partition on its own.
    {
      std::ifstream in(zone, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(std::uint64_t{p.hiddenSectors} * kSectorSize));
      std::vector<char> head(static_cast<std::size_t>((p.ImageSectors() - p.hiddenSectors) * kSectorSize));
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    fs::resize_file(part, std::uint64_t{p.totalSectors} * kSectorSize);

    const CommandRun fsck = RunCommand("fsck.fat -n -v " + part.string());
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const int bits = p.type == FatType::Fat12 ? 12 : p.type == FatType::Fat16 ? 16 : 32;
    EXPECT_NE(fsck.output.find(std::to_string(bits) + " bit entries"), std::string::npos) << fsck.output;
    // Anything fsck.fat would change or wonders about is a complaint.
    static const std::regex complaint("(differ|uninitialized|invalid|Invalid|wrong|should be|Auto-|[Bb]ad |"
                                      "[Cc]orrect|Perform changes|Leaving filesystem)");
    EXPECT_FALSE(std::regex_search(fsck.output, complaint)) << fsck.output;

    const CommandRun mdir = RunCommand("mdir -i " + zone.string() + "@@" +
                                std::to_string(std::uint64_t{p.hiddenSectors} * kSectorSize) + " ::");
    EXPECT_EQ(mdir.status, 0) << mdir.output;
    if (!label.empty()) {
      EXPECT_NE(mdir.output.find("Volume in drive : is " + label), std::string::npos) << mdir.output;
    } else {
      EXPECT_NE(mdir.output.find("has no label"), std::string::npos) << mdir.output;
    }
  }

  fs::path dir_;
};

std::vector<std::uint32_t> SizesAcrossTheRange() {
  std::set<std::uint32_t> sizes = {
      73, 80, 100, 129, 130, 200, 333, 1000, 2048,           // tiny volumes
      4150, 4180, 4300, 8300, 8399, 8400, 8464, 8526,        // FAT12 cluster sizes, no FAT16 below 8,465
      8465, 8527, 8530, 20000,                               // smallest FAT16
      4194240, 4194303,                                      // largest FAT16
      4194304, 4194430, 5000000, 33554558, 67108990,         // FAT32
  };
  // Each FAT16 and FAT32 cluster-size step, on both sides, for both hidden sizes.
  for (std::uint32_t limit : {32680u, 262144u, 524288u, 1048576u, 2097152u, 16777216u}) {
    for (std::uint32_t d : {63u, 64u, 65u, 126u, 127u}) sizes.insert(limit + d);
  }
  std::mt19937 rng(20071116);
  std::uniform_int_distribution<std::uint32_t> any(400, 70000000);
  for (int i = 0; i < 8; ++i) sizes.insert(any(rng));
  return {sizes.begin(), sizes.end()};
}

TEST_F(ReaderCheck, EverySizeInEveryBootMode) {
  for (std::uint32_t n : SizesAcrossTheRange()) {
    for (std::uint8_t mode : {kBootZip32, kBootZip63, kBootHdd, kBootNotBootable}) {
      if (!PlanFatImage(n, mode)) {
        // Only sizes too small for any volume are refused.
        EXPECT_LT(n, 200u);
        continue;
      }
      Check(n, mode);
    }
  }
}

TEST_F(ReaderCheck, LabelsOfEveryFatType) {
  Check(3000, kBootZip32, "A");
  Check(100000, kBootHdd, "USB DISK");
  Check(5000000, kBootNotBootable, "ELEVENCHARS");
}

TEST_F(ReaderCheck, LargestVolumes) {
  Check(134217728, kBootNotBootable, "SIXTYFOURGB");  // 64 GiB
  Check(0xFFFFFFFF, kBootHdd);                           // the largest the 32-bit fields allow
}

}  // namespace
}  // namespace viduza::fat
