// viduza-cli sim usb-serve --sim-dir DIR --socket-dir S [--disks LIST] [--new MODEL]
//                          [--unplug-dir U]:
// serves the stored disks of a simulation folder as USB devices over the
// usbredir protocol, each on its own Unix socket S/diskN.sock, until it is
// stopped (SIGINT or SIGTERM). A virtual machine's connection plugs the
// disk in, its end pulls it; each disk saves itself when it is pulled and
// when the server stops. While the file U/diskN.unplug exists (U is S
// unless given) disk N is held pulled. Connects and disconnects are logged on stderr.

#include <signal.h>

#include <atomic>
#include <chrono>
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
  std::string simDir, socketDir, diskList, newModel, unplugDir;
  CLI::App command{"Serves stored simulated disks as USB devices to virtual machines over usbredir.",
                   "viduza-cli sim usb-serve"};
  command.add_option("--sim-dir", simDir, "the simulation folder (disk0, disk1, ...)")->required();
  command.add_option("--socket-dir", socketDir, "the folder of the sockets diskN.sock")->required();
  command.add_option("--disks", diskList, "the disks to serve, e.g. 0-8,12 (default: all stored)")->type_name("LIST");
  command.add_option("--new", newModel, "listed disks not stored yet come new from the factory, of this catalogue model")
      ->type_name("MODEL");
  command.add_option("--unplug-dir", unplugDir, "while U/diskN.unplug exists disk N is held pulled (default: S)")
      ->type_name("U");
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
  std::optional<platform::sim::SimDiskModel> model;
  if (!newModel.empty() && !(model = platform::sim::FindSimDiskModel(newModel))) {
    std::fprintf(stderr, "viduza-cli sim usb-serve: no catalogue model '%s'\n", newModel.c_str());
    return 2;
  }
  std::error_code ec;
  fs::create_directories(socketDir, ec);
  if (unplugDir.empty()) unplugDir = socketDir;

  std::vector<std::unique_ptr<SimDisk>> loaded;
  std::vector<std::unique_ptr<UsbRedirDiskServer>> servers;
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
    } else if (model) {
      disk = std::make_unique<SimDisk>(*model);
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
    auto server = std::make_unique<UsbRedirDiskServer>(name, *disk, fs::path(socketDir) / (name + ".sock"),
                                                       fs::path(unplugDir) / (name + ".unplug"), LogLine);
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
  return 0;
}

const SimSubcommandRegistration kUsbServe(
    "usb-serve", {"usb-serve --sim-dir DIR --socket-dir S [--disks LIST] [--new MODEL] [--unplug-dir U]",
                  "serve stored disks as USB devices over usbredir (S/diskN.sock) until stopped", UsbServe});

}  // namespace
}  // namespace viduza::cli
