// Failures and stopping end to end on simulated disks: a disk that cannot
// be made ends with its message on its own port while the disks beside it
// finish; disks pulled in the middle of their jobs; Stop and Stop All.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_checks.h"
#include "e2e/e2e_station.h"

namespace viduza::e2e {
namespace {

using platform::sim::SimBlockRef;
using platform::sim::SimDiskModel;
using production::TextColour;

// Every disk here has its chips cut to this many blocks, which keeps a job
// short.
constexpr std::uint32_t kBlocks = 256;
constexpr const char* kModel = "nand16-128m";

void NoDrawnDefects(SimDiskModel& m) {
  m.defects.factoryBadPer10k = 0;
  m.defects.weakPer10k = 0;
  m.defects.grownPer10k = 0;
}

DiskPlan GoodDisk() { return {kModel, kBlocks, NoDrawnDefects}; }

// The number (from 1) of the disk among those one Start All started: ports
// start in order.
int StartRank(const E2eStation& station, std::size_t disk) {
  int rank = 1;
  for (std::size_t other = 0; other < station.DiskCount(); ++other) {
    if (station.PortOf(other) < station.PortOf(disk)) ++rank;
  }
  return rank;
}

// A finished disk of the default settings: zone 0 over all its space.
DiskExpect OneZone() {
  DiskExpect expect;
  expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(100)}};
  return expect;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(E2eFailures, EachFailureEndsOnlyItsOwnPort) {
  // A chain of blocks whose marker checks fail one per low-level format run;
  // beyond zone 0's reserve and well above where the system area moves to
  // on each run.
  constexpr SimBlockRef kChainStart{0, 200};
  struct Case {
    const char* what;
    DiskPlan plan;
    std::uint32_t chain = 0;  // blocks of the failure chain
    std::uint64_t formatRuns = 0;
    std::uint32_t code = 0;
    std::string bar;  // the bar text; of a finished disk its start
    TextColour colour = TextColour::Red;
  };
  const std::vector<Case> cases = {
      {.what = "every block but block 0 factory bad",
       .plan = {kModel, kBlocks, [](SimDiskModel& m) { m.defects.factoryBadPer10k = 10000; }},
       .formatRuns = 0,
       .code = 0x8219,
       .bar = "Too many bad blocks.  Total blocks: 256  Bad blocks: 255"},
      {.what = "chip 0 all bad, chip 1 good: no room for the system area",
       .plan = {"nand-1g-2ce", kBlocks,
                [](SimDiskModel& m) {
                  NoDrawnDefects(m);
                  for (std::uint32_t b = 0; b < m.blocksPerChip; ++b) m.defects.factoryBad.push_back({0, b});
                }},
       .formatRuns = 0,
       .code = 0x8223,
       .bar = "Can not locate system info position"},
      {.what = "the marker check fails 20 format runs in a row",
       .plan = GoodDisk(),
       .chain = 20,
       .formatRuns = 20,
       .code = 0x820B,
       .bar = "Error while writting system info to flash "},
      {.what = "the marker check fails 19 format runs, then takes",
       .plan = GoodDisk(),
       .chain = 19,
       .formatRuns = 20,
       .code = 0,
       .bar = "Finished. Total blocks 256  ",
       .colour = TextColour::Blue},
      {.what = "a good disk",
       .plan = GoodDisk(),
       .formatRuns = 1,
       .code = 0,
       .bar = "Finished. Total blocks 256  ",
       .colour = TextColour::Blue},
  };
  std::vector<DiskPlan> plans;
  for (const Case& c : cases) plans.push_back(c.plan);
  E2eStation station(plans);
  ASSERT_TRUE(station.PlugAll());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].chain != 0) station.Disk(i).InjectMarkerCheckFailureChain(kChainStart, cases[i].chain);
  }
  ASSERT_TRUE(station.ProduceAll());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(station.Result(i), c.code) << station.Explain(i);
    const app::testing::RowState row = station.Row(i);
    if (c.code == 0) {
      EXPECT_TRUE(StartsWith(row.barText, c.bar)) << row.barText;
    } else {
      EXPECT_EQ(row.barText, c.bar);
    }
    EXPECT_EQ(row.colour, c.colour);
    // The scan and each low-level format run erase every block once.
    const SimDiskModel& model = station.Disk(i).Model();
    EXPECT_EQ(station.Disk(i).Stats().blocksErased, (1 + c.formatRuns) * model.chips * model.blocksPerChip);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].code != 0) continue;
    SCOPED_TRACE(cases[i].what);
    ExpectComesUp(station, i, OneZone(), IncSerial(StartRank(station, i)));
  }
}

// The job's commands, counted from its first: 1-2 the scan table and scan
// code, then the scan up to 18, the low-level format's table and erase,
// the system area, and from 26 to about 1,025 the block markers.
TEST(E2eFailures, PulledDisksShowTheirPhasesFailureAndTheirRowsAreFreedAfterwards) {
  struct Pull {
    std::uint64_t atCommand;
    std::uint32_t code;
    std::string bar;
  };
  const std::vector<Pull> pulls = {
      {10, 0x820F, "Error while scaning flash "},
      {500, 0x820A, "Error while reading system info from flash "},
  };
  // Pulled disks first, then two that finish.
  E2eStation station({GoodDisk(), GoodDisk(), GoodDisk(), GoodDisk()});
  ASSERT_TRUE(station.PlugAll());
  for (std::size_t i = 0; i < pulls.size(); ++i) station.Disk(i).InjectUnplugAtCommand(pulls[i].atCommand);
  station.Station().StartAllClick();
  // The host's notifications wait until every job has ended, so the station
  // meets the removals with idle ports, as when the operator pulls a disk
  // after its job.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (station.Station().AnyPortRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(station.Station().AnyPortRunning());

  for (std::size_t i = 0; i < station.DiskCount(); ++i) {
    SCOPED_TRACE("disk " + std::to_string(i));
    const app::testing::RowState row = station.Row(i);
    EXPECT_FALSE(row.caption.empty());
    if (i < pulls.size()) {
      EXPECT_EQ(station.Result(i), pulls[i].code) << station.Explain(i);
      EXPECT_EQ(row.barText, pulls[i].bar);
      EXPECT_EQ(row.colour, TextColour::Red);
    } else {
      EXPECT_EQ(station.Result(i), 0U) << station.Explain(i);
      EXPECT_TRUE(StartsWith(row.barText, "Finished.")) << row.barText;
    }
  }

  // The removals free the rows of the pulled disks; the others stay bound
  // with their outcome.
  station.Pump();
  for (std::size_t i = 0; i < station.DiskCount(); ++i) {
    SCOPED_TRACE("disk " + std::to_string(i));
    const app::testing::RowState row = station.Row(i);
    const bool pulled = i < pulls.size();
    EXPECT_EQ(row.caption.empty(), pulled) << row.caption;
    EXPECT_EQ(row.enabled, !pulled);
    EXPECT_EQ(row.barText.empty(), pulled) << row.barText;
  }
}

// Waits until `done` holds, pumping the notifications; false after a minute.
template <typename Done>
bool WaitFor(E2eStation& station, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    station.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(E2eFailures, StopAndStopAllCancelTheirPortsAndTheDisksCanBeMadeAgain) {
  // Slow enough that each job lasts a few seconds.
  const platform::sim::SimTimingOptions slow{platform::sim::SimTimingMode::Realistic, 0.5, nullptr};
  E2eStation station({GoodDisk(), GoodDisk(), GoodDisk()}, {}, {}, slow);
  ASSERT_TRUE(station.PlugAll());
  app::TStation& tool = station.Station();
  tool.StartAllClick();
  ASSERT_TRUE(WaitFor(station, [&] {
    for (std::size_t i = 0; i < station.DiskCount(); ++i) {
      if (station.Record(i).running.load() == 0) return false;
    }
    return true;
  }));

  // Disk 0's own button, answered yes, in the scan (whose texts show the
  // block totals): only its port stops.
  ASSERT_TRUE(WaitFor(station, [&] { return station.Row(0).barText.find("Total: ") != std::string::npos; }));
  station.Questions().answer = true;
  tool.Disk0Click(station.PortOf(0));
  ASSERT_TRUE(WaitFor(station, [&] { return !tool.PortBusy(station.PortOf(0)); }));
  EXPECT_TRUE(tool.PortBusy(station.PortOf(1)));
  EXPECT_TRUE(tool.PortBusy(station.PortOf(2)));

  // Stop All, once the other two are in the low-level format, stops them.
  ASSERT_TRUE(WaitFor(station, [&] {
    return StartsWith(station.Row(1).barText, "Creating file system") &&
           StartsWith(station.Row(2).barText, "Creating file system");
  }));
  tool.StopAllClick();
  ASSERT_TRUE(station.WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(station.Questions().asked.size(), 2U);
  for (std::size_t i = 0; i < station.DiskCount(); ++i) {
    SCOPED_TRACE("disk " + std::to_string(i));
    EXPECT_EQ(station.Result(i), 0x8101U) << station.Explain(i);
    EXPECT_EQ(station.Row(i).barText, "Cancel");
    EXPECT_EQ(station.Row(i).colour, TextColour::Purple);
    EXPECT_EQ(station.Record(i).running.load(), 0);
  }

  // Started again (at full speed now), every disk is made; the one stopped
  // by its own button and one stopped by Stop All come up.
  for (std::size_t i = 0; i < station.DiskCount(); ++i) station.Disk(i).SetTiming({});
  ASSERT_TRUE(station.ProduceAll());
  const int started = static_cast<int>(station.DiskCount());
  for (std::size_t i = 0; i < station.DiskCount(); ++i) {
    SCOPED_TRACE("disk " + std::to_string(i));
    ASSERT_EQ(station.Result(i), 0U) << station.Explain(i);
    EXPECT_EQ(station.Row(i).colour, TextColour::Blue);
  }
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE("disk " + std::to_string(i));
    ExpectComesUp(station, i, OneZone(), IncSerial(started + StartRank(station, i)));
  }
}

}  // namespace
}  // namespace viduza::e2e
