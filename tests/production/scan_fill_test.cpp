// The fill test of the test scan level: passes over ".\ScanFiles" until the
// drive's capacity is reached, and the controller's failed-block list taken
// into the map.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "device/vendor_commands.h"
#include "platform/sim/disk/sim_device_handle.h"
#include "platform/sim/disk/sim_disk.h"
#include "production/file_copy_fixture.h"
#include "production/scan_fill.h"

namespace viduza::production {
namespace {

using platform::sim::SimDisk;
using testing::CopyFixture;
using testing::Pattern;

// The drive as in CopyFixture; the port's controller is a simulated disk,
// whose memory holds the failed-block list the tests write into it as the
// production code would.
struct FillFixture : CopyFixture {
  std::unique_ptr<SimDisk> controller = std::make_unique<SimDisk>(*platform::sim::FindSimDiskModel("nor-4m"));
  BadBlockMap map = f.NewMap();  // 256 blocks

  FillFixture() {
    controller->PowerOn();
    f.port.record.hDevice = platform::sim::MakeSimDeviceHandle(*controller);
  }
  ~FillFixture() { f.port.record.hDevice = nullptr; }
  FillFixture(const FillFixture&) = delete;
  FillFixture& operator=(const FillFixture&) = delete;

  // Appends blocks to the controller's list.
  void List(const std::vector<std::uint16_t>& blocks) {
    std::array<std::uint8_t, 2> word{};
    ASSERT_TRUE(device::ReadControllerWord(f.device, f.port.record.hDevice, kFailedListCount, word));
    std::uint8_t count = word[0];
    for (const std::uint16_t block : blocks) {
      const std::array<std::uint8_t, 2> entry{static_cast<std::uint8_t>(block >> 8),
                                              static_cast<std::uint8_t>(block)};
      ASSERT_TRUE(device::WriteControllerWord(f.device, f.port.record.hDevice,
                                              static_cast<std::uint16_t>(kFailedListEntries + 2 * count), entry));
      ++count;
    }
    SetCount(count);
  }
  void SetCount(std::uint8_t count) {
    const std::array<std::uint8_t, 2> word{count, 0};
    ASSERT_TRUE(device::WriteControllerWord(f.device, f.port.record.hDevice, kFailedListCount, word));
  }

  std::uint32_t Fill() { return FillWithScanFiles(f.context, copyHost, map); }

  std::vector<int> Positions() const {
    std::vector<int> positions;
    for (const std::string& e : f.view.events) {
      if (e.rfind("position ", 0) == 0) positions.push_back(std::stoi(e.substr(9)));
    }
    return positions;
  }
  std::vector<std::string> TreeLines() const {
    std::vector<std::string> lines;
    for (const std::string& e : f.view.events) {
      if (e.rfind("port line ", 0) == 0) lines.push_back(e.substr(10));
    }
    return lines;
  }
};

// One file of 1,000,000 bytes: the passes copy it while the byte count stays
// within the capacity, the low 32 bits of the drive's size.
struct CapacityCase {
  const char* name;
  std::uint64_t totalBytes;
  std::size_t copies;
  std::vector<int> positions;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class FillCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(FillCapacity, PassesEndWhenTheNextCopyWouldExceedIt) {
  FillFixture c;
  c.files.totalBytes = GetParam().totalBytes;
  c.MakeLocal("ScanFiles\\data.bin", Pattern(1'000'000));
  EXPECT_EQ(c.Fill(), 0U);
  EXPECT_EQ(c.files.copies.size(), GetParam().copies);
  for (const auto& [from, to] : c.files.copies) {
    EXPECT_EQ(from, ".\\ScanFiles\\data.bin");
    EXPECT_EQ(to, "D:\\data.bin");
  }
  if (GetParam().copies > 0) {
    EXPECT_EQ(c.Get("D:\\data.bin"), Pattern(1'000'000));
  } else {
    EXPECT_FALSE(c.Get("D:\\data.bin").has_value());
  }
  EXPECT_EQ(c.Positions(), GetParam().positions);
  EXPECT_EQ(c.f.view.events.front(), "colour blue");
  EXPECT_EQ(c.f.view.events[1], "text  Low formating......Total: %d  Bad: %d  ...Progress: $p%...");
  EXPECT_EQ(c.f.Status(), " Low formating......Total: %d  Bad: %d  ...Progress: $p%...");
  const std::size_t shown = static_cast<std::size_t>(
      std::count(c.f.view.events.begin(), c.f.view.events.end(),
                 "text Low formating......Total: 256  Bad: 0  ...Progress: $p%... 0:0:0"));
  EXPECT_EQ(shown, GetParam().copies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillCapacity,
    ::testing::Values(
        // 28.6, then 57.1 + 29 and 85.7 + 86 (the base is the bar at the end of
        // the previous pass).
        CapacityCase{"ThreeAndAHalfMillion", 3'500'000, 3, {29, 86, 100}},
        CapacityCase{"AtLeastFourGiBCountsItsLow32Bits", 0x1'0000'0000ULL + 2'000'000, 2, {50, 100}},
        CapacityCase{"SmallerThanTheFile", 999'999, 0, {}}),
    [](const ::testing::TestParamInfo<CapacityCase>& param) { return std::string(param.param.name); });

// Folders of the root become "-idx" + pass + name, deeper ones keep their
// names; files of the root are overwritten from pass to pass.
TEST(FillWithScanFiles, RootFoldersGetThePassNumber) {
  FillFixture c;
  c.files.totalBytes = 500'000;
  c.MakeLocal("ScanFiles\\Data\\inner.bin", Pattern(100'000, 1));
  c.MakeLocal("ScanFiles\\Data\\Deep\\leaf.bin", Pattern(50'000, 2));
  c.MakeLocal("ScanFiles\\top.bin", Pattern(100'000, 3));
  EXPECT_EQ(c.Fill(), 0U);
  // Pass 0 and pass 1 copy 250,000 bytes each; pass 2 ends at its first file.
  EXPECT_EQ(c.files.copies.size(), 6U);
  const auto tree = c.Tree("D:");
  for (const std::string pass : {"0", "1"}) {
    EXPECT_EQ(tree.at("-idx" + pass + "Data\\inner.bin"), Pattern(100'000, 1)) << pass;
    EXPECT_EQ(tree.at("-idx" + pass + "Data\\Deep\\leaf.bin"), Pattern(50'000, 2)) << pass;
  }
  EXPECT_EQ(tree.at("top.bin"), Pattern(100'000, 3));
  EXPECT_EQ(tree.count("-idx2Data\\"), 1U);
  EXPECT_EQ(tree.count("-idx2Data\\inner.bin"), 0U);
  EXPECT_EQ(tree.count("Data\\"), 0U);
}

// Entries of the folder that are no plain files or folders: a link to a
// file is filled with as the file; a pipe, a link to the folder that holds
// it (a loop), a link to itself and a dangling link are left out with one
// line for the whole fill, and the passes go on past them.
TEST(FillWithScanFiles, OddEntriesAreLeftOutOnceAndTheFillGoesOn) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& scanFiles, const fs::path& entry)> make;
    std::vector<std::string> copied;  // destinations on D:, in order
    std::vector<std::string> lines;
  };
  const std::vector<std::string> aroundIt{"a.bin", "z.bin", "a.bin", "z.bin", "a.bin"};
  const std::vector<Case> cases{
      {"link to a file",
       [](const fs::path& scanFiles, const fs::path& entry) {
         fs::create_symlink(scanFiles.parent_path() / "Outside" / "o.bin", entry);
       },
       {"a.bin", "m", "z.bin", "a.bin", "m", "z.bin"},
       {}},
      {"pipe", [](const fs::path&, const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, aroundIt,
       {"Skipped, not a file or folder: .\\ScanFiles\\m"}},
      {"link to the folder that holds it",
       [](const fs::path& scanFiles, const fs::path& entry) { fs::create_directory_symlink(scanFiles, entry); },
       aroundIt, {"Skipped, a link to a folder: .\\ScanFiles\\m"}},
      {"link to itself", [](const fs::path&, const fs::path& entry) { fs::create_symlink(entry, entry); }, aroundIt,
       {"Skipped, a link that leads nowhere: .\\ScanFiles\\m"}},
      {"dangling link",
       [](const fs::path& scanFiles, const fs::path& entry) { fs::create_symlink(scanFiles / "gone.bin", entry); },
       aroundIt, {"Skipped, a link that leads nowhere: .\\ScanFiles\\m"}},
  };
  for (const Case& odd : cases) {
    SCOPED_TRACE(odd.name);
    FillFixture c;
    c.files.totalBytes = 5'000;
    c.MakeLocal("ScanFiles\\a.bin", Pattern(1000, 1));
    c.MakeLocal("ScanFiles\\z.bin", Pattern(1000, 2));
    c.MakeLocal("Outside\\o.bin", Pattern(500, 3));
    // Between the two files in the listing's order: an entry that ended the
    // pass would keep z.bin from being copied.
    odd.make(c.local.Path() / "ScanFiles", c.local.Path() / "ScanFiles" / "m");
    EXPECT_EQ(c.Fill(), 0U);
    std::vector<std::string> copied;
    for (const auto& copy : c.files.copies) copied.push_back(copy.second.substr(3));
    EXPECT_EQ(copied, odd.copied);
    EXPECT_EQ(c.TreeLines(), odd.lines);
    if (odd.lines.empty()) {
      EXPECT_EQ(c.Get("D:\\m"), Pattern(500, 3));
    }
  }
}

// A folder that would never fill the drive ends the fill after one pass;
// without the drive's size nothing is copied.
TEST(FillWithScanFiles, EndsWhenNothingCanFillTheDrive) {
  {
    SCOPED_TRACE("no ScanFiles folder");
    FillFixture c;
    EXPECT_EQ(c.Fill(), 0U);
    EXPECT_TRUE(c.files.copies.empty());
  }
  {
    SCOPED_TRACE("an empty folder");
    FillFixture c;
    std::filesystem::create_directories(c.local.Path() / "ScanFiles" / "Empty");
    EXPECT_EQ(c.Fill(), 0U);
    EXPECT_TRUE(c.files.copies.empty());
  }
  {
    SCOPED_TRACE("only an empty file");
    FillFixture c;
    c.MakeLocal("ScanFiles\\empty.bin", {});
    EXPECT_EQ(c.Fill(), 0U);
    EXPECT_EQ(c.files.copies.size(), 1U);
  }
  {
    SCOPED_TRACE("no such drive");
    FillFixture c;
    c.MakeLocal("ScanFiles\\a.bin", Pattern(10));
    c.f.port.record.driveName = {'Q', '\0'};
    EXPECT_EQ(c.Fill(), 0U);
    EXPECT_TRUE(c.files.copies.empty());
  }
}

TEST(FillWithScanFiles, StopEndsTheFillAfterTheCurrentFile) {
  FillFixture c;
  c.MakeLocal("ScanFiles\\a.bin", Pattern(1000));
  c.MakeLocal("ScanFiles\\b.bin", Pattern(1000));
  c.f.port.record.running = 0;
  EXPECT_EQ(c.Fill(), 0U);
  EXPECT_EQ(c.files.copies.size(), 1U);
  const std::vector<std::string> tail(c.f.view.events.end() - 3, c.f.view.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"colour purple", "text Cancel", "position 0"}));
}

// After every folder and file the controller's list is read: new blocks go
// into the map and the count, a block listed again or already known counts
// once, one beyond the disk not at all, and the list is emptied.
TEST(FillWithScanFiles, FailedBlocksGoIntoTheMapOnce) {
  for (const bool listWhileFormating : {true, false}) {
    SCOPED_TRACE(listWhileFormating ? "listed" : "not listed");
    FillFixture c;
    c.f.Options([&](RunOptionValues& o) { o.listWhileFormating = listWhileFormating; });
    c.files.totalBytes = 2'500;
    c.MakeLocal("ScanFiles\\Aaa\\inner.bin", Pattern(1000));
    c.MakeLocal("ScanFiles\\b.bin", Pattern(1000));
    c.map.Set(3);
    c.f.port.record.badBlocks = 4;
    c.List({9});  // found when the first folder has been made
    c.files.afterCopy = [&](const std::string& to) {
      if (to == "D:\\-idx0Aaa\\inner.bin") c.List({200, 7, 3});
      if (to == "D:\\b.bin") c.List({200, 5000});
    };
    EXPECT_EQ(c.Fill(), 0U);
    EXPECT_EQ(c.files.copies.size(), 2U);
    for (const std::uint32_t block : {3U, 7U, 9U, 200U}) EXPECT_TRUE(c.map.Test(block)) << block;
    EXPECT_EQ(c.map.CountBad(), 4U);
    EXPECT_EQ(c.f.port.record.badBlocks, 7U);
    EXPECT_TRUE(c.controller->FailedBlockList().empty());
    const std::vector<std::string> expected =
        listWhileFormating ? std::vector<std::string>{"  Block:9  is bad block", "  Block:200  is bad block",
                                                      "  Block:7  is bad block"}
                           : std::vector<std::string>{};
    EXPECT_EQ(c.TreeLines(), expected);
    const std::string last = "text Low formating......Total: 256  Bad: 7  ...Progress: $p%... 0:0:0";
    EXPECT_NE(std::find(c.f.view.events.begin(), c.f.view.events.end(), last), c.f.view.events.end());
  }
}

// Readings of the list that cannot be trusted mark nothing.
TEST(CollectFailedBlocks, PassesOverFailedReadsAndAnOverlongCount) {
  {
    SCOPED_TRACE("an entry that cannot be read");
    FillFixture c;
    c.List({10, 11, 12});
    // Count, entry 0 high, entry 0 low, then entry 1's high byte fails.
    c.controller->InjectSense(0xE9, platform::sim::kSenseInvalidFieldInCdb, 4);
    CollectFailedBlocks(c.f.context, c.map);
    EXPECT_TRUE(c.map.Test(10));
    EXPECT_FALSE(c.map.Test(11));
    EXPECT_TRUE(c.map.Test(12));
    EXPECT_EQ(c.f.port.record.badBlocks, 2U);
    EXPECT_TRUE(c.controller->FailedBlockList().empty());
  }
  {
    SCOPED_TRACE("a count that cannot be read");
    FillFixture c;
    c.List({10});
    c.controller->InjectSense(0xE9, platform::sim::kSenseInvalidFieldInCdb, 1);
    CollectFailedBlocks(c.f.context, c.map);
    EXPECT_EQ(c.map.CountBad(), 0U);
    EXPECT_EQ(c.f.port.record.badBlocks, 0U);
  }
  {
    SCOPED_TRACE("a count beyond the list's room");
    FillFixture c;
    std::vector<std::uint16_t> blocks;
    for (std::uint16_t i = 0; i < kFailedListCapacity; ++i) blocks.push_back(static_cast<std::uint16_t>(100 + i));
    c.List(blocks);
    // Entry 84 would be the count byte itself, those after it empty memory
    // (block 0).
    c.SetCount(90);
    CollectFailedBlocks(c.f.context, c.map);
    EXPECT_EQ(c.f.port.record.badBlocks, kFailedListCapacity);
    EXPECT_EQ(c.map.CountBad(), kFailedListCapacity);
    EXPECT_FALSE(c.map.Test(0));
    EXPECT_FALSE(c.map.Test(90));
  }
}

}  // namespace
}  // namespace viduza::production
