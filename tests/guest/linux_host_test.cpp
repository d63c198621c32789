// The tool on Linux, driving the simulated disks through a real kernel:
// the disks are served over usbredir to a guest (scripts/guest.sh) where
// viduza-cli runs without simulation, on the kernel's USB storage and SCSI
// generic devices. The guest's scripts (tests/guest/*.sh) run the tool and
// check what the kernel sees; afterwards the stored disks are checked on the
// host as the end-to-end tests check theirs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_checks.h"
#include "e2e/e2e_station.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/unit_export.h"
#include "shared/run_command.h"

namespace viduza::e2e {
namespace {

namespace fs = std::filesystem;
using viduza::testing::RunCommand;

const fs::path kSource = VIDUZA_SOURCE_DIR;
const std::string kCli = VIDUZA_CLI_PATH;
// The new disks, in turn; small, so that a production under emulation is quick.
const std::string kModels = "and-32m,nand16-128m";
constexpr const char* kPassword = "secret";
constexpr std::uint32_t kPrivateSectors = 512;  // --private-zone 256 (KB)

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += " " + Quote(w);
  return line;
}

std::string Hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

// The production's settings: two zones, zone 1 hidden, a private zone with
// a password, folders for both zones, the end-to-end tests' identity. The
// paths are relative to the share, the working folder on both sides.
std::vector<std::string> ProductionOptions() {
  return {"--settings", "settings.dll", "--zone", "60", "--zone", "40", "--hide", "1",
          "--private-zone", std::string("256:") + kPassword, "--zone-folder", "0:z0", "--zone-folder", "1:z1",
          "--label", "0:FARM ZONE0", "--label", "1:FARM ZONE1", "--vendor-id", Hex(kVendorId),
          "--product-id", Hex(kProductId), "--vendor-text", kVendorText, "--product-text", kProductText};
}

// What every produced disk shows: zone 0 with its folder, zone 1 hidden
// with its own, the private zone behind them.
DiskExpect Produced() {
  DiskExpect expect;
  expect.privateSectors = kPrivateSectors;
  expect.units = {ZoneExpect{.zone = 0, .size = PercentOfSpace(60), .files = SampleFiles("zone0", 21),
                             .label = "FARM ZONE0"}};
  expect.hidden = {ZoneExpect{.zone = 1, .size = PercentOfSpace(40), .files = SampleFiles("zone1", 22, 90000),
                              .label = "FARM ZONE1"}};
  return expect;
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return nlohmann::json();
  return nlohmann::json::parse(in, nullptr, false);
}

std::string LastLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

// The result text of the production log's first record of `port` in the
// log folder (one file a day).
std::string LoggedResult(const fs::path& logs, int port) {
  std::error_code ec;
  for (const auto& day : fs::directory_iterator(logs, ec)) {
    std::ifstream in(day.path());
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_object() || !record.contains("port") || record.at("port") != port) continue;
      return record.contains("resultText") ? record.at("resultText").get<std::string>() : "(no result text)";
    }
  }
  return "no record of port " + std::to_string(port);
}

class LinuxHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/viduza-linux-host-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    share_ = top_ / "share";
    sim_ = top_ / "sim";
    const DiskExpect expect = Produced();
    WriteFolder(share_ / "z0", expect.units[0].files);
    WriteFolder(share_ / "z1", expect.hidden[0].files);
    const auto settings = RunCommand(Quote(kCli) + " sim make-settings " + Quote((share_ / "settings.dll").string()));
    ASSERT_EQ(settings.status, 0) << settings.output;
    for (const char* script : {"guest_lib.sh", "produce_pulled.sh", "diskapi_checks.sh", "no_rawio.sh"}) {
      fs::copy_file(kSource / "tests" / "guest" / script, share_ / script);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(top_, ec);
  }

  // Produces `count` disks into sim_ on the simulated host, as the guest
  // would; their report's ports.
  nlohmann::json ProduceOnHost(int count) {
    const auto run = RunCommand("cd " + Quote(share_.string()) + " && " + Quote(kCli) + " produce --simulate " +
                                std::to_string(count) + " --sim-dir " + Quote(sim_.string()) + " --models " + kModels +
                                " --timing instant" + Words(ProductionOptions()) +
                                " --serial inc:VZH:3000 --report host.json");
    EXPECT_EQ(run.status, 0) << run.output;
    const nlohmann::json report = ReadJson(share_ / "host.json");
    return report.is_object() ? report.at("ports") : nlohmann::json::array();
  }

  // Runs the guest script (with its arguments) with the disks of sim_
  // served; exit status and output. The output is shown.
  viduza::testing::CommandRun RunGuest(const std::string& serveOptions, const std::string& script) {
    const auto run = RunCommand("bash " + Quote((kSource / "scripts" / "guest.sh").string()) + " --cli " +
                                Quote(kCli) + " --sim-dir " + Quote(sim_.string()) + " " + serveOptions +
                                " --share " + Quote(share_.string()) + " --timeout 900 -- sh " + script);
    std::cout << run.output;
    return run;
  }

  // Every stored disk powers on with the identity and zones of a finished
  // port of the reports (its serial number names it, once) and every zone
  // holds exactly its files. Returns the serial numbers by disk.
  std::vector<std::string> ExpectStoredDisksProduced(std::size_t count, const std::vector<nlohmann::json>& finished) {
    std::map<std::string, ZoneSectors> reported;
    for (const nlohmann::json& port : finished) {
      reported[port.at("serial").get<std::string>()] = port.at("zoneSectors").get<ZoneSectors>();
    }
    std::vector<std::string> serials;
    std::set<std::string> seen;
    for (std::size_t n = 0; n < count; ++n) {
      SCOPED_TRACE("stored disk " + std::to_string(n));
      std::string error;
      const auto disk = platform::sim::SimDisk::Load(platform::sim::StoredDiskFolder(sim_, n), &error);
      if (disk == nullptr) {
        ADD_FAILURE() << error;
        serials.emplace_back();
        continue;
      }
      disk->PowerOn();
      const std::string serial = disk->Identity().serial;
      disk->PowerOff();
      serials.push_back(serial);
      EXPECT_TRUE(seen.insert(serial).second) << serial << " is on two disks";
      const auto entry = reported.find(serial);
      if (entry == reported.end()) {
        ADD_FAILURE() << "serial '" << serial << "' is no finished port's";
        continue;
      }
      ExpectDiskComesUp(*disk, Produced(), serial, entry->second);
      ExpectDiskZoneContents(*disk, Produced(), entry->second, top_);
    }
    return serials;
  }

  fs::path top_;
  fs::path share_;
  fs::path sim_;
};

// 18 new disks produced in the guest; disk 4 is pulled at its 200th vendor
// command, in the block markers of its low-level format, while the others
// finish, then plugged in again alone and produced.
TEST_F(LinuxHostTest, EighteenNewDisksAreProducedAndAPulledOneAfterItsReturn) {
  constexpr std::size_t kDisks = 18;
  constexpr int kPulled = 4;
  const auto run = RunGuest("--disks 0-17 --new " + kModels + " --pull 4:200",
                            "produce_pulled.sh 18 4" + Words(ProductionOptions()));
  EXPECT_EQ(run.status, 0) << "the guest's checks failed (above); logs in " << share_ / ".guest";
  // Each run's outcome: what it printed from its end on (all of it when
  // it did not get there).
  for (const char* output : {"produce1.txt", "produce2.txt"}) {
    std::ifstream in(share_ / output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto from = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("done after", 0) == 0; });
    if (from == lines.end()) from = lines.begin();
    std::cout << "--- " << output << ":\n";
    for (; from != lines.end(); ++from) std::cout << *from << "\n";
  }

  const nlohmann::json first = ReadJson(share_ / "report1.json");
  const nlohmann::json second = ReadJson(share_ / "report2.json");
  ASSERT_TRUE(first.is_object()) << "no report of the first run";
  ASSERT_TRUE(second.is_object()) << "no report of the second run";
  ASSERT_EQ(first.at("ports").size(), kDisks);
  std::vector<nlohmann::json> finished;
  int failed = 0;
  for (const nlohmann::json& port : first.at("ports")) {
    if (port.at("finished").get<bool>()) {
      finished.push_back(port);
      continue;
    }
    ++failed;
    // The phase the disk was pulled in names the port's error, on the port
    // and in the production log's record of its job.
    constexpr const char* kPhaseError = "Error while reading system info from flash";
    EXPECT_EQ(port.at("resultCode").get<std::string>(), "0x820A") << port.dump();
    EXPECT_EQ(port.at("resultText").get<std::string>().rfind(kPhaseError, 0), 0U) << port.dump();
    const std::string logged = LoggedResult(share_ / "Logs", port.at("port").get<int>());
    EXPECT_EQ(logged.rfind(kPhaseError, 0), 0U) << logged;
  }
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(second.at("ports").size(), 1U);
  const nlohmann::json& again = second.at("ports")[0];
  EXPECT_TRUE(again.at("finished").get<bool>()) << again.dump();
  finished.push_back(again);

  const std::vector<std::string> serials = ExpectStoredDisksProduced(kDisks, finished);
  EXPECT_EQ(serials[kPulled], again.at("serial").get<std::string>()) << "the disk produced again is not disk 4";

  // Figures: the first run's wall time against the busiest disk's device
  // time (the server's count over its whole run: this production and the
  // kernel's commands; the pulled disk's includes both productions, so it
  // is left out), and the tool's CPU time per disk.
  std::ifstream log(share_ / ".guest" / "serve.log");
  double busiest = 0;
  int busiestDisk = -1;
  for (std::string line; std::getline(log, line);) {
    int disk = -1;
    unsigned long long commands = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str(), "disk%d: %llu commands, %lf s of device time", &disk, &commands, &seconds) == 3 &&
        disk != kPulled && seconds > busiest) {
      busiest = seconds;
      busiestDisk = disk;
    }
  }
  double wall = 0, user = 0, system = 0;
  std::istringstream(LastLine(share_ / "time1.txt")) >> wall >> user >> system;
  EXPECT_GT(busiest, 0.0) << "no device time in the server's log";
  EXPECT_GT(wall, 0.0) << "no time of the first run";
  std::printf("figure: 18 disks: wall %.1f s (the tool's own count from Start All %.1f s), busiest disk's device "
              "time %.1f s (disk %d), wall / device time %.2f\n",
              wall, first.value("wallSeconds", 0.0), busiest, busiestDisk, busiest > 0 ? wall / busiest : 0.0);
  std::printf("figure: the tool's CPU time: %.1f s user + %.1f s system, %.2f s per disk\n", user, system,
              (user + system) / static_cast<double>(kDisks));
  std::istringstream(LastLine(share_ / "time2.txt")) >> wall >> user >> system;
  std::printf("figure: the disk plugged again: wall %.1f s, CPU %.2f s\n", wall, user + system);
}

// On two produced disks, through the kernel: the private zone opens with
// its password only, takes a file that the public zone never shows, and a
// protection set by the disk API reaches the kernel as a write-protected
// medium and is lifted again.
TEST_F(LinuxHostTest, DiskApiWorksOnProducedDisksThroughTheKernel) {
  const nlohmann::json ports = ProduceOnHost(2);
  ASSERT_EQ(ports.size(), 2U);
  std::ofstream expect(share_ / "expect.txt");
  for (const nlohmann::json& port : ports) expect << port.at("serial").get<std::string>() << '\n';
  expect.close();
  WriteFolder(share_, {{"private.bin", viduza::testing::Pattern(70000, 9)}});

  const auto run = RunGuest("", "diskapi_checks.sh");
  EXPECT_EQ(run.status, 0) << "the guest's checks failed (above); logs in " << share_ / ".guest";

  // The public zones hold what they held; the private file is on the disk.
  ExpectStoredDisksProduced(2, {ports[0], ports[1]});
  const fs::path back = top_ / "back.bin";
  const auto get = RunCommand(Quote(kCli) + " diskapi --sim-dir " + Quote(sim_.string()) +
                              " get D: PRIVATE.BIN " + Quote(back.string()) + " --password " + kPassword);
  ASSERT_EQ(get.status, 0) << get.output;
  EXPECT_TRUE(viduza::testing::ReadBytes(back) == viduza::testing::ReadBytes(share_ / "private.bin"));
}

// Without CAP_SYS_RAWIO the tool says so and leaves the disks alone: the
// stored disks are the same, byte for byte, after the guest's attempts.
TEST_F(LinuxHostTest, WithoutRawIoTheToolRefusesAndTouchesNoDisk) {
  ASSERT_EQ(ProduceOnHost(2).size(), 2U);
  const FolderFiles before = ReadFolder(sim_);
  ASSERT_FALSE(before.empty());

  const auto run = RunGuest("", "no_rawio.sh 2" + Words(ProductionOptions()));
  EXPECT_EQ(run.status, 0) << "the guest's checks failed (above); logs in " << share_ / ".guest";

  const FolderFiles after = ReadFolder(sim_);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
  }
}

}  // namespace
}  // namespace viduza::e2e
