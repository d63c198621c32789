// The diagnostic jobs on simulated disks with known defects, started as
// ReviewBadBlk starts them: the listing of the table a production stored,
// the ECC test up to and beyond the bits a disk's ECC corrects, the
// boot-loader test's pages and its end, and Stop in each job.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/station_fixture.h"
#include "diagnostics/review_choice.h"
#include "platform/sim/disk/sim_disk.h"
#include "production/message_codes.h"
#include "production/run_driver.h"
#include "settings/product_config.h"
#include "sim_host/memory_usb_disk.h"

namespace viduza::diagnostics {
namespace {

using app::testing::StationFixture;
using platform::sim::SimDisk;
using platform::sim::SimDiskModel;
using production::TextColour;
using production::WorkerOutcome;

// The diagnostic jobs on the larger disks take longer than a production.
bool RunUntilIdle(app::TStation& station) { return app::testing::RunUntilIdle(station, std::chrono::minutes(5)); }

SimDiskModel Model(const std::string& name) { return platform::sim::FindSimDiskModel(name).value(); }

struct Bench {
  StationFixture f;
  std::vector<std::shared_ptr<SimDisk>> disks;

  explicit Bench(const std::vector<SimDiskModel>& models, bool onlyScan = false)
      : f([onlyScan](settings::TSettingsImage& image) { image.ProductConfig().SetOnlyScan(onlyScan ? 1 : 0); }) {
    f.station->StartUp();
    for (std::size_t i = 0; i < models.size(); ++i) {
      disks.push_back(std::make_shared<SimDisk>(models[i]));
      f.Plug(i, disks.back());
    }
  }
  void Produce() {
    f.station->StartAllClick();
    ASSERT_TRUE(RunUntilIdle(*f.station));
  }
  void Review(DiagnosticJob job) {
    f.station->ReviewBadBlkClick(job);
    ASSERT_TRUE(RunUntilIdle(*f.station));
  }
  ports::TPortRecord& Record(int port) { return f.station->Ports().RecordByPort(port); }
  std::vector<std::string> Lines(int port) const { return f.view.State(port).treeLines; }
  production::WorkerResult Result(int port) const { return f.station->LastResult(port).value(); }
  std::string BarText(int port) const { return f.view.State(port).barText; }
};

std::string BadLine(unsigned chip, unsigned block) {
  return "Chip:" + std::to_string(chip) + "  Block:" + std::to_string(block) + "  is bad block";
}

std::size_t CountBadLines(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("  is bad block") != std::string::npos;
  }));
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(BadBlockListing, AfterAProductionItEqualsTheProductionsCountAndNamesEveryFactoryBadBlock) {
  // Factory-bad and weak blocks on one chip; all defect kinds on two; a
  // last chip with half the blocks.
  Bench b({Model("nand-64m-sp"), Model("nand-1g-2ce"), Model("nand-320m-lastchip")});
  b.Produce();
  std::vector<std::uint32_t> produced;
  for (int port = 0; port < 3; ++port) {
    ASSERT_EQ(b.Result(port).code, 0U) << b.BarText(port);
    produced.push_back(b.Record(port).badBlocks);
  }
  EXPECT_GT(produced[0], 0U);

  // Listed in the same session, and again after the disks were plugged
  // anew (the stored table then comes from the power-on).
  for (const bool replugged : {false, true}) {
    SCOPED_TRACE(replugged ? "after plugging the disks again" : "in the production's session");
    if (replugged) {
      for (std::size_t i = 0; i < b.disks.size(); ++i) b.f.host->Replug(i);
      b.f.station->PumpNotifications();
    }
    b.Review(DiagnosticJob::ListBadBlocks);
    for (int port = 0; port < 3; ++port) {
      SCOPED_TRACE(b.disks[static_cast<std::size_t>(port)]->Model().name);
      const std::vector<std::string> lines = b.Lines(port);
      EXPECT_EQ(b.Result(port).outcome, WorkerOutcome::Ran);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "Total Bad Blocks: " + std::to_string(produced[static_cast<std::size_t>(port)]));
      EXPECT_EQ(CountBadLines(lines), produced[static_cast<std::size_t>(port)]);
      for (const platform::sim::SimBlockRef& bad : b.disks[static_cast<std::size_t>(port)]->FactoryBadBlocks()) {
        EXPECT_TRUE(Has(lines, BadLine(bad.chip, bad.block))) << BadLine(bad.chip, bad.block);
      }
      EXPECT_NE(lines.front().find("System area: Chip:0  Block:"), std::string::npos) << lines.front();
    }
  }
}

TEST(BadBlockListing, ADiskNeverProducedAndAPortWithoutFlashTypeAreRefused) {
  Bench b({Model("nand16-128m")});
  viduza::test::MemoryUnit unit;
  unit.medium.sectors = 2048;
  b.f.Plug(1, std::make_shared<viduza::test::MemoryUsbDisk>(viduza::test::TestIdentity("SER0001"),
                                                            std::vector<viduza::test::MemoryUnit>{unit}));
  ASSERT_FALSE(b.f.station->Row(1).Caption().empty());
  b.Review(DiagnosticJob::ListBadBlocks);

  EXPECT_EQ(b.Result(0).outcome, WorkerOutcome::DiagnosticFailed);
  ASSERT_EQ(b.Lines(0).size(), 1U);
  EXPECT_NE(b.Lines(0)[0].find("No stored bad-block table"), std::string::npos) << b.Lines(0)[0];

  EXPECT_FALSE(b.f.station->LastResult(1).has_value());
  EXPECT_EQ(b.Lines(1), std::vector<std::string>{"No flash type chosen for this disk: not started"});
}

// The ECC test's lines for test block `block`, byte count 1.
std::string PassCaption(const std::string& drive, std::uint64_t passes, std::uint32_t block) {
  return drive + "->测试次数：0" + std::to_string(passes) + " Block " + std::to_string(block) +
         " Page0 Sec0 1 Byte 测试通过";
}

std::uint32_t TestBlockOf(const std::vector<std::string>& lines) {
  const std::string intro = "ECC test on good blocks outside the system area, from Block ";
  if (lines.empty() || lines[0].rfind(intro, 0) != 0) return UINT32_MAX;
  return static_cast<std::uint32_t>(std::stoul(lines[0].substr(intro.size())));
}

TEST(EccTest, PassesUpToTheBitsTheEccCorrectsAndFailsBeyondLeavingTheDiskWhole) {
  // One sector per page (nothing exchanged), four, and eight on two channels.
  for (const char* name : {"nand-64m-sp", "and-32m", "nand-2g-dual"}) {
    SCOPED_TRACE(name);
    SimDiskModel model = Model(name);
    model.eccCorrectableBits = 2;
    Bench b({model});
    b.f.station->Options().Update([](production::RunOptionValues& v) {
      v.minByte = "1";
      v.maxByte = "3";
    });
    b.Review(DiagnosticJob::EccTest);

    const auto state = b.f.view.State(0);
    const std::vector<std::string>& lines = state.treeLines;
    ASSERT_EQ(lines.size(), 2U) << b.BarText(0);
    const std::uint32_t block = TestBlockOf(lines);
    EXPECT_EQ(b.Result(0).outcome, WorkerOutcome::DiagnosticFailed);
    // Two flipped bits corrected, three not: the controller cannot read the
    // sector, and the job ends at the first sweep. (Only erase failures and
    // data read back wrong turn the tree red.)
    EXPECT_EQ(state.nodeCaption, PassCaption("D", 2, block));
    EXPECT_EQ(lines[1], "修改数据后带ECC物理读 Block " + std::to_string(block) + "Page 0Sec 0 时出错！");
    EXPECT_EQ(state.treeLineColours[1], TextColour::White);
    for (const platform::sim::SimBlockRef& bad : b.disks[0]->FactoryBadBlocks()) {
      EXPECT_FALSE(bad.chip == 0 && bad.block == block);
    }

    // The system area and the block markers are as the production left
    // them: the disk comes up with its file system.
    b.f.host->Replug(0);
    b.f.station->PumpNotifications();
    EXPECT_TRUE(b.disks[0]->PowerOnReport().mounted) << b.disks[0]->PowerOnReport().detail;
    // And it can be produced again.
    b.Produce();
    EXPECT_EQ(b.Result(0).code, 0U) << b.BarText(0);
  }
}

TEST(EccTest, AnEraseThatFailsIsARedLineAndTheSearchMovesToTheNextGoodBlock) {
  SimDiskModel model = Model("and-32m");
  model.eccCorrectableBits = 1;
  Bench b({model});
  // The first erase of the test fails (a hardware error).
  b.f.view.onEvent = [&](int, const std::string& event) {
    if (event.rfind("line ECC test on", 0) == 0) b.disks[0]->InjectSense(0xD2, {0x04, 0x44, 0x00}, 1);
  };
  b.Review(DiagnosticJob::EccTest);

  const auto state = b.f.view.State(0);
  ASSERT_EQ(state.treeLines.size(), 3U) << b.BarText(0);
  const std::uint32_t first = TestBlockOf(state.treeLines);
  EXPECT_EQ(state.treeLines[1], "擦除 Block " + std::to_string(first) + " 时出错！");
  EXPECT_EQ(state.treeLineColours[1], TextColour::Red);
  // The next block took the test: one bit corrected, two not.
  EXPECT_EQ(state.nodeCaption, PassCaption("D", 1, first + 1));
  EXPECT_EQ(state.treeLines[2], "修改数据后带ECC物理读 Block " + std::to_string(first + 1) + "Page 0Sec 0 时出错！");
  EXPECT_EQ(state.treeLineColours[2], TextColour::White);
}

TEST(EccTest, AFullSweepPassesWithTheCounterCarriedOver) {
  Bench b({Model("and-32m")});
  b.f.station->Options().Update([](production::RunOptionValues& v) {
    v.minByte = "1";
    v.maxByte = "1";
  });
  b.Review(DiagnosticJob::EccTest);
  EXPECT_EQ(b.Result(0).outcome, WorkerOutcome::Ran);
  EXPECT_EQ(b.Result(0).code, 0U);
  const std::vector<std::string> lines = b.Lines(0);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(b.f.view.State(0).nodeCaption, PassCaption("D", 4096, TestBlockOf(lines)));
  EXPECT_EQ(b.Record(0).eccCounters[0], 4096U);
}

TEST(DiagnosticStop, EndsEachJob) {
  struct Case {
    DiagnosticJob job;
    const char* stopOn;  // the event after which the operator stops the port
    std::size_t lines;   // tree lines the job leaves
  };
  const Case cases[] = {
      // After the production's last check: the stop used to be lost.
      {DiagnosticJob::EccTest, "bar Finished", 0},
      {DiagnosticJob::EccTest, "caption D->", 1},
      {DiagnosticJob::BootLoaderTest, "line Page Address: 0", 1},
      {DiagnosticJob::BootLoaderTest, "bar Finished", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopOn);
    Bench b({Model("and-32m")});
    std::atomic<bool> stopped{false};
    ports::TPortRecord& record = b.Record(0);
    b.f.view.onEvent = [&](int, const std::string& event) {
      if (!stopped && event.rfind(c.stopOn, 0) == 0) {
        stopped = true;
        record.running.store(0);  // as Stop does from the window's thread
      }
    };
    b.Review(c.job);
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(b.Result(0).code, production::kMsgCancel);
    EXPECT_EQ(b.BarText(0), "Cancel");
    EXPECT_EQ(b.f.view.State(0).colour, TextColour::Purple);
    EXPECT_EQ(b.Lines(0).size(), c.lines);
    EXPECT_EQ(record.running.load(), 0);
  }
}

TEST(BootLoaderTest, ListsThePagesItPlacedTheSystemInformationAtAndEnds) {
  // Blocks 40 and beyond bad from the factory: the search runs out of room
  // after a few dozen positions.
  SimDiskModel model = Model("and-32m");
  for (std::uint32_t block = 40; block < model.blocksPerChip; ++block) model.defects.factoryBad.push_back({0, block});
  Bench b({model});
  b.Review(DiagnosticJob::BootLoaderTest);
  EXPECT_EQ(b.Result(0).outcome, WorkerOutcome::Ran);
  EXPECT_EQ(b.Result(0).code, 0U);
  const std::vector<std::string> lines = b.Lines(0);
  ASSERT_GE(lines.size(), 2U);
  std::int64_t last = -1;
  for (const std::string& line : lines) {
    const std::string head = "Page Address: ";
    ASSERT_EQ(line.rfind(head, 0), 0U) << line;
    const std::int64_t page = std::stoll(line.substr(head.size()));
    EXPECT_GT(page, last) << line;
    last = page;
    EXPECT_NE(line.find("  BootLoader Success"), std::string::npos) << line;
  }
  EXPECT_EQ(lines.front(), "Page Address: 0  BootLoader Success");
  // No line named the disk size: the caption stays the drive letter.
  EXPECT_EQ(b.f.view.State(0).nodeCaption, "D");
}

TEST(BootLoaderTest, EndsWhenARunMovesTheSearchNoFurther) {
  Bench b({Model("and-32m")}, /*onlyScan=*/true);
  b.Review(DiagnosticJob::BootLoaderTest);
  EXPECT_EQ(b.Result(0).outcome, WorkerOutcome::DiagnosticFailed);
  EXPECT_EQ(b.Lines(0),
            std::vector<std::string>{"BootLoader Test ends: the run placed no system information after page 0"});
}

}  // namespace
}  // namespace viduza::diagnostics
