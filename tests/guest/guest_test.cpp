// Simulated disks on a real kernel: disks produced on the simulated host are
// served over usbredir to a Linux guest (scripts/guest.sh), whose own USB
// storage, SCSI disk, CD-ROM and generic drivers and FAT and ISO file
// systems must take them as real disks. The checks run in the guest
// (tests/guest/*.sh) against what the host produced; each case is one boot.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/run_command.h"

namespace {

namespace fs = std::filesystem;
using viduza::testing::RunCommand;

const fs::path kSource = VIDUZA_SOURCE_DIR;
const std::string kCli = VIDUZA_CLI_PATH;
const std::string kIdentity =
    " --vendor-id 0x1d6b --product-id 0x4242 --vendor-text VIDUZA --product-text 'Farm Disk' --timing instant";

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

void WriteRandom(const fs::path& file, std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> data(bytes);
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

class GuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/viduza-guest-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    share_ = top_ / "share";
    // The files copied at production; the guest compares with them on the share.
    for (const char* folder : {"z0", "z1", "iso"}) fs::create_directories(share_ / folder);
    WriteRandom(share_ / "z0" / "a.bin", 300000, 1);
    std::ofstream(share_ / "z0" / "hello.txt") << "hello from the host\n";
    WriteRandom(share_ / "z1" / "b.bin", 70000, 2);
    WriteRandom(share_ / "iso" / "c.bin", 50000, 3);
    std::ofstream(share_ / "iso" / "readme.txt") << "an ISO zone\n";
    for (const char* script : {"guest_lib.sh", "check_produced.sh", "check_plugging.sh"}) {
      fs::copy_file(kSource / "tests" / "guest" / script, share_ / script);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(top_, ec);
  }

  // Produces `count` disks into `simDir`; their report's ports.
  nlohmann::json Produce(const fs::path& simDir, int count, const std::string& options) {
    const fs::path report = top_ / ("report" + std::to_string(reports_++) + ".json");
    const auto run = RunCommand("cd " + Quote(top_) + " && " + Quote(kCli) + " produce --simulate " +
                                std::to_string(count) + " --sim-dir " + Quote(simDir) + kIdentity + " " + options +
                                " --report " + Quote(report));
    EXPECT_EQ(run.status, 0) << run.output;
    std::ifstream in(report);
    if (!in) return nlohmann::json::array();
    return nlohmann::json::parse(in).at("ports");
  }

  // Runs the guest script with the disks of `simDir` served; its output.
  std::string RunGuest(const fs::path& simDir, const std::string& serveOptions, const std::string& script) {
    const auto run = RunCommand("bash " + Quote(kSource / "scripts" / "guest.sh") + " --cli " + Quote(kCli) +
                                " --sim-dir " + Quote(simDir) + " " + serveOptions + " --share " + Quote(share_) +
                                " --timeout 900 -- sh " + script);
    std::cout << run.output;
    EXPECT_EQ(run.status, 0) << "the guest's checks failed (above); logs in " << share_ / ".guest";
    return run.output;
  }

  fs::path top_;
  fs::path share_;
  int reports_ = 0;
};

// 16 disks with two FAT zones and 2 with an ISO zone and a FAT zone, of the
// assorted catalogue models: all 18 come up in the guest with their
// produced identity, every zone at its produced size with its files, and
// the vendor channel answers through the kernel's generic SCSI device.
TEST_F(GuestTest, ProducedDisksComeUpWithTheirIdentityZonesAndFiles) {
  const fs::path sim = top_ / "sim";
  const fs::path cd = top_ / "cd";
  const fs::path iso = top_ / "zone.iso";
  const auto xorriso = RunCommand("xorriso -as mkisofs -quiet -R -J -V VIDUZA_ISO -o " + Quote(iso) + " " +
                                  Quote(share_ / "iso"));
  ASSERT_EQ(xorriso.status, 0) << xorriso.output;
  const nlohmann::json fat = Produce(sim, 16,
                                     "--zone 60 --zone 40 --serial inc:VZF:1000 --zone-folder 0:" +
                                         Quote(share_ / "z0") + " --zone-folder 1:" + Quote(share_ / "z1"));
  const nlohmann::json withIso = Produce(cd, 2,
                                         "--zone 50:cdrom --zone 50 --serial inc:VZC:2000 --iso " + Quote(iso) +
                                             " --zone-folder 1:" + Quote(share_ / "z1"));
  ASSERT_EQ(fat.size(), 16U);
  ASSERT_EQ(withIso.size(), 2U);
  for (int i = 0; i < 2; ++i) {
    fs::rename(cd / ("disk" + std::to_string(i)), sim / ("disk" + std::to_string(16 + i)));
  }
  std::ofstream expect(share_ / "expect.txt");
  for (const auto* ports : {&fat, &withIso}) {
    for (const auto& port : *ports) {
      ASSERT_TRUE(port.at("finished").get<bool>()) << port.dump();
      expect << port.at("serial").get<std::string>() << ' ' << port.at("zoneSectors")[0] << ' '
             << port.at("zoneSectors")[1] << ' ' << (ports == &fat ? "fat" : "iso") << '\n';
    }
  }
  expect.close();
  const std::string output = RunGuest(sim, "", "check_produced.sh");
  EXPECT_EQ(output.find("FAIL"), std::string::npos);
}

// Two produced disks and two new ones: the new ones show the controller's
// own identity and no medium; a produced one is pulled and plugged back
// while the guest runs; a zone switch by vendor command changes the
// other's medium.
TEST_F(GuestTest, DisksArePluggedPulledAndSwitchedWhileTheGuestRuns) {
  const fs::path sim = top_ / "sim";
  const nlohmann::json ports = Produce(sim, 2,
                                       "--models nand16-128m --zone 60 --zone 40 --serial inc:VZP:3000 --zone-folder 0:" +
                                           Quote(share_ / "z0") + " --zone-folder 1:" + Quote(share_ / "z1"));
  ASSERT_EQ(ports.size(), 2U);
  std::ofstream expect(share_ / "expect.txt");
  for (const auto& port : ports) {
    expect << port.at("serial").get<std::string>() << ' ' << port.at("zoneSectors")[0] << ' '
           << port.at("zoneSectors")[1] << " fat\n";
  }
  expect.close();
  const std::string output = RunGuest(sim, "--disks 0-3 --new nand16-128m", "check_plugging.sh");
  EXPECT_EQ(output.find("FAIL"), std::string::npos);
}

}  // namespace
