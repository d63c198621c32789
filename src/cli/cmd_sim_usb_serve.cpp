// viduza-cli sim usb-serve --sim-dir DIR --socket-dir S [--disks LIST] [--new A,B,...]
//                          [--unplug-dir U] [--pull K:N ...]:
// serves the stored disks of a simulation folder as USB devices over the
// usbredir protocol, each on its own Unix socket S/diskN.sock, until it is
// stopped (SIGINT or SIGTERM). A virtual machine's connection plugs the
// disk in, its end pulls it; each disk saves itself when it is pulled and
// when the server stops. While the file U/diskN.unplug exists (U is S
// unless given) disk N is held pulled; --pull K:N creates that file for
// disk K at its N-th vendor command, so that a test can pull a disk at a
// known point of a job and plug it in again by removing the file.
// Connects and disconnects are logged on stderr, and when the server stops
// each disk's figures: its commands, device time and bytes written.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_parse.h"
#include "cli/sim_subcommands.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/unit_export.h"
#include "platform/sim/usbredir/usbredir_disk_server.h"

namespace viduza::cli {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimDisk;
using platform::sim::usbredir::UsbRedirDiskServer;

std::atomic<bool> stopServing{false};

extern "C" void OnStopSignal(int) { stopServing.store(true); }

// "0-3,7" -> 0 1 2 3 7; false for anything else.
bool ParseDiskList(const std::string& text, std::vector<std::size_t>& disks) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    unsigned long long first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!ParseUnsigned(item, first)) return false;
      last = first;
    } else if (!ParseUnsigned(item.substr(0, dash), first) || !ParseUnsigned(item.substr(dash + 1), last) ||
               last < first || last - first > 1000) {
      return false;
    }
    for (unsigned long long d = first; d <= last; ++d) disks.push_back(static_cast<std::size_t>(d));
    at = comma + 1;
  }
  return !disks.empty();
}

// The numbers of the disks a simulation folder holds.
std::vector<std::size_t> StoredDisks(const fs::path& simDir) {
  std::vector<std::size_t> disks;
  for (std::size_t n = 0;; ++n) {
    std::error_code ec;
    if (!fs::is_directory(platform::sim::StoredDiskFolder(simDir, n), ec)) break;
    disks.push_back(n);
  }
  return disks;
}

// A served disk that pulls itself at its n-th vendor command (opcodes 0xC0
// and above, which the kernel never sends on its own): the unplug file is
// created, which makes the server end the connection and hold the disk
// pulled; that command and any the host sends before the connection ends
// fail as on a pulled disk, without effect.
class PullAtVendorCommand final : public platform::sim::ISimUsbDisk {
 public:
  PullAtVendorCommand(SimDisk& disk, std::uint64_t atCommand, fs::path unplugFile)
      : disk_(disk), countdown_(atCommand), unplugFile_(std::move(unplugFile)) {}

  void PowerOn() override {
    pulled_ = false;
    disk_.PowerOn();
  }
  void PowerOff() override { disk_.PowerOff(); }
  bool IsPowered() const override { return disk_.IsPowered(); }
  platform::sim::SimUsbIdentity Identity() const override { return disk_.Identity(); }
  std::vector<platform::sim::SimUnitInfo> Units() const override { return disk_.Units(); }
  void SetMediaChangeListener(MediaChangeListener listener) override {
    disk_.SetMediaChangeListener(std::move(listener));
  }
  platform::sim::ScsiReply Execute(const platform::sim::ScsiRequest& request) override {
    if (request.cdb[0] >= 0xC0 && countdown_ != 0 && --countdown_ == 0) {
      std::ofstream(unplugFile_).put('\n');
      pulled_ = true;
    }
    if (pulled_) {
      platform::sim::ScsiReply gone;
      gone.deviceGone = true;
      return gone;
    }
    return disk_.Execute(request);
  }

 private:
  SimDisk& disk_;
  // Commands and plugs come from the server's one thread per disk.
  std::uint64_t countdown_;
  bool pulled_ = false;
  fs::path unplugFile_;
};

// K:N with N >= 1.
bool ParsePull(const std::string& text, std::map<std::size_t, std::uint64_t>& pulls) {
  const std::size_t colon = text.find(':');
  unsigned long long disk = 0, at = 0;
  if (colon == std::string::npos || !ParseUnsigned(text.substr(0, colon), disk) ||
      !ParseUnsigned(text.substr(colon + 1), at) || at == 0) {
    return false;
  }
  pulls[static_cast<std::size_t>(disk)] = at;
  return true;
}

std::vector<std::string> SplitModels(const std::string& text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    if (comma > at) names.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

// Called from every disk's thread.
void LogLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
  std::fflush(stderr);
}

int UsbServe(const std::vector<std::string>& args) {
  std::string simDir, socketDir, diskList, newModels, unplugDir;
  std::map<std::size_t, std::uint64_t> pulls;
  CLI::App command{"Serves stored simulated disks as USB devices to virtual machines over usbredir.",
                   "viduza-cli sim usb-serve"};
  command.add_option("--sim-dir", simDir, "the simulation folder (disk0, disk1, ...)")->required();
  command.add_option("--socket-dir", socketDir, "the folder of the sockets diskN.sock")->required();
  command.add_option("--disks", diskList, "the disks to serve, e.g. 0-8,12 (default: all stored)")->type_name("LIST");
  command
      .add_option("--new", newModels,
                  "listed disks not stored yet come new from the factory, of these catalogue models in turn")
      ->type_name("A,B,...");
  command.add_option("--unplug-dir", unplugDir, "while U/diskN.unplug exists disk N is held pulled (default: S)")
      ->type_name("U");
  AddEach(
      command, "--pull",
      [&pulls](const std::string& text) {
        return ParsePull(text, pulls) ? std::string() : "takes K:N with N at least 1, not '" + text + "'";
      },
      "disk K is pulled at its N-th vendor command and held pulled: U/diskK.unplug is created")
      ->type_name("K:N");
  if (const auto status = ParseArguments(command, args)) return *status;

  std::vector<std::size_t> disks;
  if (diskList.empty()) {
    disks = StoredDisks(simDir);
    if (disks.empty()) {
      std::fprintf(stderr, "viduza-cli sim usb-serve: %s holds no stored disks\n", simDir.c_str());
      return 1;
    }
  } else if (!ParseDiskList(diskList, disks)) {
    std::fprintf(stderr, "viduza-cli sim usb-serve: --disks takes numbers and ranges such as 0-8,12, not '%s'\n",
                 diskList.c_str());
    return 2;
  }
  std::vector<platform::sim::SimDiskModel> models;
  for (const std::string& name : SplitModels(newModels)) {
    const std::optional<platform::sim::SimDiskModel> model = platform::sim::FindSimDiskModel(name);
    if (!model) {
      std::fprintf(stderr, "viduza-cli sim usb-serve: no catalogue model '%s'\n", name.c_str());
      return 2;
    }
    models.push_back(*model);
  }
  for (const auto& [disk, at] : pulls) {
    if (std::find(disks.begin(), disks.end(), disk) == disks.end()) {
      std::fprintf(stderr, "viduza-cli sim usb-serve: --pull names disk %zu, which is not served\n", disk);
      return 2;
    }
  }
  std::error_code ec;
  fs::create_directories(socketDir, ec);
  if (unplugDir.empty()) unplugDir = socketDir;

  std::vector<std::unique_ptr<SimDisk>> loaded;
  std::vector<std::unique_ptr<PullAtVendorCommand>> pulling;
  std::vector<std::unique_ptr<UsbRedirDiskServer>> servers;
  std::size_t newDisks = 0;
  for (const std::size_t n : disks) {
    const fs::path folder = platform::sim::StoredDiskFolder(simDir, n);
    std::unique_ptr<SimDisk> disk;
    if (fs::is_directory(folder, ec)) {
      std::string error;
      disk = SimDisk::Load(folder, &error);
      if (!disk) {
        std::fprintf(stderr, "viduza-cli sim usb-serve: cannot load disk %zu: %s\n", n, error.c_str());
        return 1;
      }
    } else if (!models.empty()) {
      disk = std::make_unique<SimDisk>(models[newDisks++ % models.size()]);
      std::string error;
      if (!disk->Save(folder, &error, simDir)) {
        std::fprintf(stderr, "viduza-cli sim usb-serve: disk %zu: %s\n", n, error.c_str());
        return 1;
      }
    } else {
      std::fprintf(stderr, "viduza-cli sim usb-serve: %s holds no disk %zu (give --new MODEL for a new one)\n",
                   simDir.c_str(), n);
      return 1;
    }
    disk->SetPersistFolder(folder, simDir);
    const std::string name = "disk" + std::to_string(n);
    const fs::path unplugFile = fs::path(unplugDir) / (name + ".unplug");
    platform::sim::ISimUsbDisk* served = disk.get();
    if (const auto pull = pulls.find(n); pull != pulls.end()) {
      pulling.push_back(std::make_unique<PullAtVendorCommand>(*disk, pull->second, unplugFile));
      served = pulling.back().get();
    }
    auto server = std::make_unique<UsbRedirDiskServer>(name, *served, fs::path(socketDir) / (name + ".sock"),
                                                       unplugFile, LogLine);
    std::string error;
    if (!server->Listen(error)) {
      std::fprintf(stderr, "viduza-cli sim usb-serve: %s\n", error.c_str());
      return 1;
    }
    loaded.push_back(std::move(disk));
    servers.push_back(std::move(server));
  }

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  LogLine("serving " + std::to_string(servers.size()) + " disk(s) in " + socketDir);
  std::vector<std::thread> threads;
  for (auto& server : servers) threads.emplace_back([&server] { server->Run(stopServing); });
  for (std::thread& t : threads) t.join();
  servers.clear();
  LogLine("stopped");
  // The figures of this run (a stored disk's count from its loading).
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const platform::sim::SimDiskStats stats = loaded[i]->Stats();
    std::fprintf(stderr, "disk%zu: %llu commands, %.3f s of device time, %llu bytes written\n", disks[i],
                 static_cast<unsigned long long>(stats.commands), static_cast<double>(stats.busyMicros) / 1e6,
                 static_cast<unsigned long long>(stats.bytesWritten));
  }
  return 0;
}

const SimSubcommandRegistration kUsbServe(
    "usb-serve", {"usb-serve --sim-dir DIR --socket-dir S [--disks LIST] [--new A,B,...] [--unplug-dir U] [--pull K:N]",
                  "serve stored disks as USB devices over usbredir (S/diskN.sock) until stopped", UsbServe});

}  // namespace
}  // namespace viduza::cli
