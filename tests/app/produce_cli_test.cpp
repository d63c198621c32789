// viduza-cli produce on simulated disks with instant timing: the JSON report
// and the exit status of a run where every disk finishes and of one where
// failures are injected.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/temp_folder.h"

namespace viduza::app {
namespace {

struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
  std::string report;
};

// Runs the produce command; with a time limit, a run that goes on longer is
// ended (and its status is not 0, 1 or 2). `environment` goes before the
// command.
CliRun Produce(const viduza::testing::TempFolder& dir, const std::string& args, int timeLimitSeconds = 0,
               const std::string& environment = "") {
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  const auto report = dir / "report.json";
  std::filesystem::remove(report);
  const std::string limit = timeLimitSeconds > 0 ? "timeout -s KILL " + std::to_string(timeLimitSeconds) + " " : "";
  // The production log goes to the test's own folder, not the current one.
  const std::string command = environment + limit + "'" + VIDUZA_CLI_PATH + "' produce " + args + " --log-dir '" +
                              (dir / "Logs").string() + "' --report '" + report.string() + "' >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  CliRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = viduza::testing::ReadText(out);
  run.err = viduza::testing::ReadText(err);
  run.report = viduza::testing::ReadText(report);
  return run;
}

nlohmann::json Parsed(const CliRun& run) {
  const nlohmann::json report = nlohmann::json::parse(run.report, nullptr, false);
  EXPECT_TRUE(report.is_object()) << run.report << run.out << run.err;
  return report.is_object() ? report : nlohmann::json::object({{"ports", nlohmann::json::array()}});
}

TEST(ProduceCli, EveryDiskFinishesAndIsReported) {
  viduza::testing::TempFolder dir;
  const CliRun run = Produce(dir, "--simulate 3 --timing instant");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("3 of 3 disks finished, 0 failed"), std::string::npos) << run.out;
  nlohmann::json report = Parsed(run);
  EXPECT_EQ(report["disks"], 3);
  EXPECT_EQ(report["finished"], 3);
  EXPECT_EQ(report["failed"], 0);
  EXPECT_EQ(report["timing"], "instant");

  nlohmann::json& ports = report["ports"];
  ASSERT_EQ(ports.size(), 3U) << run.report;
  const char* models[] = {"nor-4m", "and-32m", "nand-64m-sp"};
  const unsigned long totals[] = {64, 512, 4096};
  std::set<std::string> serials;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(models[i]);
    nlohmann::json& p = ports[i];
    EXPECT_EQ(p["model"], models[i]);
    EXPECT_EQ(p["flashType"], models[i]);
    EXPECT_EQ(p["drive"], std::string(1, static_cast<char>('D' + i)));
    EXPECT_EQ(p["port"], i);
    EXPECT_EQ(p["chips"], 1U);
    EXPECT_EQ(p["totalBlocks"], totals[i]);
    // The good blocks the zones use: fewer than the blocks the scan found
    // good, by the system area and the reserve.
    EXPECT_GT(p["goodBlocks"], 0U);
    EXPECT_LT(p["goodBlocks"].get<unsigned long>() + p["badBlocks"].get<unsigned long>(), totals[i]) << p;
    EXPECT_EQ(p["finished"], true);
    EXPECT_EQ(p["result"], 0U);
    EXPECT_EQ(p["resultCode"], "0x0");
    EXPECT_EQ(p["resultText"].get<std::string>().rfind("Finished. Total blocks " + std::to_string(totals[i]), 0), 0U)
        << p;
    EXPECT_GT(p["zoneSectors"][0], 0U);
    EXPECT_EQ(p["zoneSectors"][1], 0U);
    EXPECT_EQ(p["zoneSectors"][2], 0U);
    EXPECT_GT(p["deviceSeconds"], 0.0);
    serials.insert(p["serial"].get<std::string>());
  }
  // Automatic serial numbers end in the port's number.
  EXPECT_EQ(serials.size(), 3U);
  EXPECT_EQ(serials.count(""), 0U);
}

// Disks on shared host controllers (how a transfer waits for its bus is the
// simulated disk's own test): the report gives each disk's bytes, device time and wait, and each
// controller's bytes and throughput against its rate.
TEST(ProduceCli, DisksOnSharedHostControllersReportTheirBuses) {
  viduza::testing::TempFolder dir;
  const CliRun run =
      Produce(dir, "--simulate 4 --models nand-64m-sp --timing realistic --speed 200 --host-controllers 2");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("wall / the larger = "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("; controller 1: 2 disks, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("% waiting for the bus]"), std::string::npos) << run.out;
  const nlohmann::json report = Parsed(run);
  ASSERT_EQ(report["hostControllers"].size(), 2U) << run.report;
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json& p = report["ports"][i];
    EXPECT_EQ(p["hostController"], i / 2) << p;
    EXPECT_GT(p["bytesWritten"], 0U);
    EXPECT_LE(p["busWaitSeconds"].get<double>(), p["deviceSeconds"].get<double>());
    written += p["bytesWritten"].get<std::uint64_t>();
  }
  std::uint64_t carried = 0;
  for (const nlohmann::json& c : report["hostControllers"]) {
    EXPECT_EQ(c["disks"], 2U);
    EXPECT_EQ(c["limitMBps"], 36.0);
    EXPECT_GT(c["throughputMBps"].get<double>(), 0.0);
    // What the bus carried cannot have taken longer than the run.
    EXPECT_LE(c["busSeconds"].get<double>(), report["wallSeconds"].get<double>() * 200 * 1.01) << c;
    carried += c["bytes"].get<std::uint64_t>();
  }
  EXPECT_GT(carried, written);  // the reads too
  // Without the option every disk has a bus of its own.
  const CliRun own = Produce(dir, "--simulate 1 --models nor-4m --timing instant");
  ASSERT_EQ(own.status, 0) << own.out << own.err;
  EXPECT_TRUE(Parsed(own)["hostControllers"].empty());
  EXPECT_EQ(Parsed(own)["ports"][0]["hostController"], -1);
}

// Disks kept in a folder are plugged again by the next run: a produced disk
// on two channels is identified with the chips and blocks it was produced
// with and is produced again, also the one whose second channel answers one
// chip late until the controller first runs two channels.
TEST(ProduceCli, ProducedDoubleChannelDisksAreProducedAgainWithTheSameChips) {
  struct Case {
    const char* model;
    unsigned chips;
    unsigned long totalBlocks;
  };
  const Case cases[] = {{"nand-512m-dual-shifted", 2, 2048}, {"nand-2g-dual", 2, 8192}};
  viduza::testing::TempFolder dir;
  const std::string args = "--simulate 2 --timing instant --models nand-512m-dual-shifted,nand-2g-dual --sim-dir '" +
                           (dir / "disks").string() + "'";
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    const CliRun produced = Produce(dir, args);
    ASSERT_EQ(produced.status, 0) << produced.out << produced.err;
    const nlohmann::json report = Parsed(produced);
    ASSERT_EQ(report["ports"].size(), 2U) << produced.report;
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(cases[i].model);
      const nlohmann::json& p = report["ports"][i];
      EXPECT_EQ(p["model"], cases[i].model);
      EXPECT_EQ(p["chips"], cases[i].chips);
      EXPECT_EQ(p["totalBlocks"], cases[i].totalBlocks);
      EXPECT_EQ(p["finished"], true);
      EXPECT_EQ(p["resultText"].get<std::string>().rfind("Finished. Total blocks " +
                                                             std::to_string(cases[i].totalBlocks), 0),
                0U)
          << p;
    }
  }
}

// The test scan level downloads code type 14 to every kind of flash, NOR
// (8-sector code) and NAND (6-sector code) alike.
TEST(ProduceCli, TestScanLevelOnNorAndNand) {
  viduza::testing::TempFolder dir;
  const CliRun run = Produce(dir, "--simulate 2 --timing instant --scan-level 16");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 of 2 disks finished, 0 failed"), std::string::npos) << run.out;
}

TEST(ProduceCli, InjectedFailuresEndOnlyTheirOwnPorts) {
  viduza::testing::TempFolder dir;
  const CliRun run =
      Produce(dir, "--simulate 3 --timing instant --inject bad-blocks:1 --inject unplug:2:300");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("1 of 3 disks finished, 2 failed"), std::string::npos) << run.out;
  nlohmann::json report = Parsed(run);
  EXPECT_EQ(report["finished"], 1);
  EXPECT_EQ(report["failed"], 2);
  nlohmann::json& ports = report["ports"];
  ASSERT_EQ(ports.size(), 3U) << run.report;
  EXPECT_EQ(ports[0]["finished"], true);
  // Too many bad blocks.
  EXPECT_EQ(ports[1]["finished"], false);
  EXPECT_EQ(ports[1]["result"], 0x8219U);
  EXPECT_EQ(ports[1]["resultCode"], "0x8219");
  EXPECT_EQ(ports[1]["resultText"], "Too many bad blocks.  Total blocks: 512  Bad blocks: 511");
  // Pulled during its job: the port shows the failure of the phase it was in.
  EXPECT_EQ(ports[2]["finished"], false);
  EXPECT_EQ(ports[2]["ran"], true);
  EXPECT_NE(ports[2]["result"], 0U);

  // With settings that know no flash type, a disk is bound but its flash is
  // not identified: the port is not started, and says so with the row's text.
  const std::string make = std::string("'") + VIDUZA_CLI_PATH + "' settings new '" + (dir / "empty.dll").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const CliRun unknown =
      Produce(dir, "--simulate 1 --timing instant --settings " + (dir / "empty.dll").string());
  EXPECT_EQ(unknown.status, 1) << unknown.out << unknown.err;
  nlohmann::json unknownPorts = Parsed(unknown)["ports"];
  ASSERT_EQ(unknownPorts.size(), 1U) << unknown.report;
  EXPECT_EQ(unknownPorts[0]["ran"], false);
  EXPECT_EQ(unknownPorts[0]["resultText"].get<std::string>().rfind("not started: pcs = 0, Type = Unknown", 0), 0U)
      << unknown.report;

  // Without simulated disks there is nothing to produce.
  const CliRun none = Produce(dir, "--timing instant");
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("--simulate"), std::string::npos) << none.err;
}

// A private zone that leaves no room for a public zone on the disk fails
// the port before the disk is sent anything; one that fits is produced.
TEST(ProduceCli, PrivateZoneLargerThanTheDiskFailsItsPort) {
  viduza::testing::TempFolder dir;
  const CliRun large = Produce(dir, "--simulate 1 --models nor-4m --timing instant --private-zone 65536:pw");
  EXPECT_EQ(large.status, 1) << large.out << large.err;
  EXPECT_NE(large.out.find("0 of 1 disks finished, 1 failed"), std::string::npos) << large.out;
  nlohmann::json ports = Parsed(large)["ports"];
  ASSERT_EQ(ports.size(), 1U) << large.report;
  EXPECT_EQ(ports[0]["finished"], false);
  EXPECT_EQ(ports[0]["result"], 0x823BU);
  EXPECT_EQ(ports[0]["resultText"].get<std::string>().rfind("Private zone does not fit the disk: Private zone: 65536 KB", 0),
            0U)
      << ports[0];

  const CliRun fits = Produce(dir, "--simulate 1 --models nor-4m --timing instant --private-zone 1024:pw");
  EXPECT_EQ(fits.status, 0) << fits.out << fits.err;
  EXPECT_GT(Parsed(fits)["ports"][0]["zoneSectors"][0], 0U) << fits.report;
}

// A zone folder the disk cannot take as it is fails its port with the
// reason on the port's line: two names that differ only in letter case. A
// link to the folder above is left out, so the copy ends.
TEST(ProduceCli, ZoneFolderWithNamesDifferingInCaseFailsItsPort) {
  viduza::testing::TempFolder dir;
  std::filesystem::create_directories(dir / "clash");
  std::filesystem::create_directories(dir / "loop");
  viduza::testing::WriteText(dir / "clash" / "A.TXT", "upper");
  viduza::testing::WriteText(dir / "clash" / "a.txt", "lower");
  viduza::testing::WriteText(dir / "loop" / "f.txt", "file");
  std::filesystem::create_directory_symlink(dir / "loop", dir / "loop" / "up");
  const CliRun clash =
      Produce(dir, "--simulate 1 --models nor-4m --timing instant --zone-folder 0:" + (dir / "clash").string());
  EXPECT_EQ(clash.status, 1) << clash.out << clash.err;
  nlohmann::json ports = Parsed(clash)["ports"];
  ASSERT_EQ(ports.size(), 1U) << clash.report;
  EXPECT_EQ(ports[0]["result"], 0x8216U);
  EXPECT_NE(ports[0]["resultText"].get<std::string>().find("Names differ only in letter case: A.TXT, a.txt"),
            std::string::npos)
      << ports[0];

  const CliRun loop =
      Produce(dir, "--simulate 1 --models nor-4m --timing instant --zone-folder 0:" + (dir / "loop").string(), 120);
  EXPECT_EQ(loop.status, 0) << loop.out << loop.err;
}

// Settings the panel would refuse are refused before any disk is plugged,
// naming the control; settings it takes run.
TEST(ProduceCli, SettingsThePanelRefusesAreRefused) {
  viduza::testing::TempFolder dir;
  struct Case {
    const char* args;
    const char* control;
  };
  const Case cases[] = {
      {"--zone 30 --zone 30", "Zone1Percent"},
      {"--boot zip32 --protect 0:w", "Zone0WriteProtect"},
      {"--protect 0:w --boot hdd", "Bootable"},
      {"--label 0:A.B", "VolumLabel_0"},
      {"--vendor-text TOOLONGTEXT", "VendorInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Produce(dir, std::string("--simulate 1 --timing instant ") + c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(std::string("refused: ") + c.control + ": "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("recognised"), std::string::npos) << run.out;
  }
  const CliRun run = Produce(dir, "--simulate 1 --timing instant --zone 60 --zone 40:fixed --label 1:data "
                                  "--boot zip63");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Options that cannot be produced with are refused before a disk is
// touched, each with a word about what is wrong: a speed factor at which the
// disks would never finish (or the simulated sleep would overflow), a
// settings file that is a folder, empty or a pipe (which would block the
// start), a simulation folder that is a plain file or cannot be written.
TEST(ProduceCli, UnusableOptionsRefusedUpFront) {
  viduza::testing::TempFolder dir;
  viduza::testing::WriteText(dir / "plain", "text");
  viduza::testing::WriteText(dir / "empty.dll", "");
  std::filesystem::create_directories(dir / "store" / "disk0");  // a folder the disk is kept in, empty
  viduza::testing::WriteText(dir / "store" / "disk1", "text");     // where disk 1 would be kept
  ASSERT_EQ(::mkfifo((dir / "fifo.dll").c_str(), 0600), 0);
  const struct {
    std::string options;
    int status;
    const char* says;
  } cases[] = {
      {"--speed 0.001", 2, "--speed: takes a factor from 1"},
      {"--speed 1e-9", 2, "--speed: takes a factor from 1"},
      {"--speed 1e-300", 2, "--speed: takes a factor from 1"},
      {"--speed 0", 2, "--speed: takes a factor from 1"},
      {"--speed nan", 2, "--speed: takes a factor from 1"},
      {"--speed inf", 2, "--speed: takes a factor from 1"},
      {"--speed 1e7", 2, "--speed: takes a factor from 1"},
      {"--settings " + dir.Path().string(), 1, "is not a settings file (it is a folder)"},
      {"--settings " + (dir / "empty.dll").string(), 1, "is not a settings file (it is empty)"},
      {"--settings " + (dir / "fifo.dll").string(), 1, "is not a settings file (it is not a regular file)"},
      {"--host-controllers 0", 2, "--host-controllers"},
      {"--host-controllers 19", 2, "--host-controllers"},
      {"--sim-dir " + (dir / "plain").string(), 1, "is not a folder"},
      {"--sim-dir /proc/self", 1, "cannot be written"},
      {"--simulate 2 --sim-dir " + (dir / "store").string(), 1, "disk1 is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string simulate = c.options.rfind("--simulate", 0) == 0 ? "" : "--simulate 1 ";
    const CliRun run = Produce(dir, simulate + "--timing instant " + c.options, 60);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("disks finished"), std::string::npos) << run.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "store" / "disk0"));
  EXPECT_EQ(viduza::testing::ReadText(dir / "store" / "disk1"), "text");

  // The limits themselves are taken, and a folder that can be written keeps
  // the disks for the next run.
  for (const char* speed : {"1", "1000000"}) {
    const CliRun run = Produce(dir, "--simulate 1 --models nor-4m --timing instant --sim-dir " +
                                        (dir / "kept").string() + " --speed " + speed);
    EXPECT_EQ(run.status, 0) << speed << "\n" << run.out << run.err;
    EXPECT_FALSE(std::filesystem::is_empty(dir / "kept" / "disk0"));
  }
}

// The program's work folder goes with the run, also when the run is killed:
// the next run removes what a killed one left, and never the folder of a run
// still going.
TEST(ProduceCli, WorkFolderOfAKilledRunRemovedByTheNext) {
  viduza::testing::TempFolder dir;
  const std::filesystem::path temp = dir / "temp";
  std::filesystem::create_directory(temp);
  const auto workFolders = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  const std::string environment = "TMPDIR='" + temp.string() + "' ";

  // A slow run, in the background.
  const std::filesystem::path pidFile = dir / "pid";
  const std::string slow = environment + "'" + VIDUZA_CLI_PATH +
                           "' produce --simulate 1 --models nand-8g-4ce --speed 1 >/dev/null 2>&1 & echo $! >'" +
                           pidFile.string() + "'";
  ASSERT_EQ(std::system(slow.c_str()), 0);
  const pid_t pid = static_cast<pid_t>(std::stol(viduza::testing::ReadText(pidFile)));
  for (int i = 0; i < 200 && workFolders().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<std::string> slowFolder = workFolders();
  ASSERT_EQ(slowFolder.size(), 1u);

  // A run beside it leaves the slow run's folder alone and takes its own.
  const CliRun beside = Produce(dir, "--simulate 1 --models nor-4m --timing instant", 0, environment);
  EXPECT_EQ(beside.status, 0) << beside.out << beside.err;
  EXPECT_EQ(workFolders(), slowFolder);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(workFolders(), slowFolder);
  const CliRun next = Produce(dir, "--simulate 1 --models nor-4m --timing instant", 0, environment);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_TRUE(workFolders().empty());
}

}  // namespace
}  // namespace viduza::app
