// A station at full scale: 18 disks of the 8 GB model produced at scan
// level 1, each receiving the same prepared folder in zone 0, the way
// "viduza-cli produce --simulate 18 --models nand-8g-4ce --zone-folder 0:DIR"
// drives them. scripts/bench-station.sh makes the folder and runs each case
// in a process of its own, so that each reports its own peak memory.
//
//   BM_Station18/instant      instant timing: peak resident memory of the
//                             whole process (peak_rss_gib) and host CPU
//                             time per disk
//   BM_Station18/realistic    realistic timing on 2 host controllers: the
//                             wall time against the larger of the busiest
//                             disk's device time and the busiest
//                             controller's transfer time at its rate
//
// The folder comes from VIDUZA_BENCH_FOLDER (none: the job without a
// folder). Three of the disks are plugged again afterwards and every file
// of the folder read back from them and compared; a disk that does not
// finish or a file that differs turns the run into an error.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/station/panel_run_options.h"
#include "app/station/station.h"
#include "null_station_view.h"
#include "program_folder.h"
#include "platform/sim/disk/host_controllers.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_disk_model.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "usbdiskapi/usb_disk_api.h"
#include "usbdiskapi/zone_mapping_adapter.h"

namespace {

namespace fs = std::filesystem;
using viduza::bench::AlwaysYes;
using viduza::bench::NullStationView;
using viduza::bench::ProgramFolder;
using viduza::bench::HostOptions;
using Clock = std::chrono::steady_clock;
using viduza::platform::sim::SimDisk;
using viduza::platform::sim::SimTimingMode;
using viduza::platform::sim::SimTimingOptions;

constexpr std::size_t kDisks = 18;
constexpr std::size_t kControllers = 2;
// Realistic timing this many times faster than real disks (or
// VIDUZA_BENCH_SPEED): slow enough that the host's CPU (two cores for 18
// disks' worth of file system and flash simulation) is not what sets the
// pace.
double SpeedFactor() {
  const char* text = std::getenv("VIDUZA_BENCH_SPEED");
  const double factor = text != nullptr ? std::atof(text) : 0.0;
  return factor >= 0.1 && factor <= 1000 ? factor : 3.0;
}
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
constexpr auto kDeadline = std::chrono::minutes(30);

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double PeakRssGib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / (1024.0 * 1024.0 * 1024.0);
}

std::vector<std::uint8_t> ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> ReadDriveFile(viduza::platform::IHostFiles& files, const std::string& path) {
  std::unique_ptr<viduza::platform::IHostFile> file;
  if (files.OpenFile(path, {}, file) != 0) return {};
  std::uint64_t size = 0;
  file->GetSize(size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::uint32_t read = 0;
  for (std::size_t done = 0; done < bytes.size(); done += read) {
    if (file->Read(std::span<std::uint8_t>(bytes).subspan(done), read) != 0 || read == 0) return {};
  }
  return bytes;
}

struct Outcome {
  std::string failure;  // empty when every disk finished and compared equal
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double busiestDeviceSeconds = 0;
  double busiestBusSeconds = 0;
  double busWaitShare = 0;  // of all disks' device time
  std::size_t filesCompared = 0;
};

Outcome ProduceStation(bool realistic, const std::string& zoneFolder) {
  Outcome outcome;
  ProgramFolder folder("viduza-bench-station-", zoneFolder);
  viduza::platform::sim::SimHost host(HostOptions(folder));
  viduza::platform::sim::SimBusLayout bus;
  SimTimingOptions timing;
  if (realistic) {
    timing.mode = SimTimingMode::Realistic;
    timing.speedFactor = SpeedFactor();
    bus = viduza::platform::sim::SpreadOverHostControllers(kControllers, kDisks);
  }
  const auto model = viduza::platform::sim::FindSimDiskModel("nand-8g-4ce").value();
  std::vector<std::shared_ptr<SimDisk>> disks;
  for (std::size_t i = 0; i < kDisks; ++i) {
    if (realistic) timing.hostController = bus.controllers[bus.controllerOfDisk[i]];
    disks.push_back(std::make_shared<SimDisk>(model, timing));
  }
  NullStationView view;
  AlwaysYes yes;
  viduza::app::TStation station(host, view, yes);
  station.StartUp();
  station.Options().Set(viduza::app::PanelRunOptions(station.Image()));
  viduza::usbdiskapi::TUsbDiskOcxApi diskApi(host);
  viduza::usbdiskapi::TUsbDiskZoneMapping zoneMapping(diskApi);
  station.SetDiskApi(&zoneMapping);
  const auto pump = [&] {
    station.PumpNotifications();
    diskApi.ProcessNotifications();
  };

  const double cpuBefore = CpuSeconds();
  for (std::size_t i = 0; i < kDisks; ++i) {
    host.Plug(i, disks[i]);
    pump();
  }
  const Clock::time_point start = Clock::now();
  station.StartAllClick();
  Clock::time_point nextTick = start + std::chrono::seconds(1);
  for (;;) {
    pump();
    if (!station.AnyPortRunning()) break;
    const Clock::time_point now = Clock::now();
    if (now - start > kDeadline) {
      outcome.failure = "a job did not end";
      break;
    }
    if (now >= nextTick) {
      station.Timer1Timer();
      nextTick += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(kPumpInterval);
  }
  outcome.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.cpuSeconds = CpuSeconds() - cpuBefore;

  double device = 0, waited = 0;
  for (std::size_t i = 0; i < kDisks && outcome.failure.empty(); ++i) {
    const auto result = station.LastResult(static_cast<int>(i));
    if (!result || result->code != 0) outcome.failure = "disk " + std::to_string(i) + " was not finished";
    const viduza::platform::sim::SimDiskStats stats = disks[i]->Stats();
    outcome.busiestDeviceSeconds = std::max(outcome.busiestDeviceSeconds, static_cast<double>(stats.busyMicros) / 1e6);
    device += static_cast<double>(stats.busyMicros);
    waited += static_cast<double>(stats.busWaitMicros);
  }
  outcome.busWaitShare = device > 0 ? waited / device : 0;
  for (const auto& controller : bus.controllers) {
    outcome.busiestBusSeconds =
        std::max(outcome.busiestBusSeconds, static_cast<double>(controller->BusMicros()) / 1e6);
  }

  // The first, a middle and the last disk come up whole, with the folder's
  // files as they are on the PC.
  for (const std::size_t i : {std::size_t{0}, kDisks / 2, kDisks - 1}) {
    if (!outcome.failure.empty() || zoneFolder.empty()) break;
    if (!host.Replug(i)) {
      outcome.failure = "disk " + std::to_string(i) + " did not come back";
      break;
    }
    pump();
    const std::vector<char> letters = host.DriveLetters(i);
    if (letters.empty()) {
      outcome.failure = "disk " + std::to_string(i) + " shows no drive";
      break;
    }
    for (const auto& entry : fs::recursive_directory_iterator(zoneFolder)) {
      if (!entry.is_regular_file()) continue;
      std::string onDrive = std::string(1, letters[0]) + ":";
      for (const auto& part : fs::relative(entry.path(), zoneFolder)) onDrive += "\\" + part.string();
      if (ReadDriveFile(host.Files(), onDrive) != ReadLocal(entry.path())) {
        outcome.failure = "disk " + std::to_string(i) + ": " + onDrive + " differs from the folder's file";
        break;
      }
      ++outcome.filesCompared;
    }
  }
  station.ShutDown();
  for (std::size_t i = 0; i < kDisks; ++i) host.Unplug(i);
  return outcome;
}

void BM_Station18(benchmark::State& state) {
  const bool realistic = state.range(0) != 0;
  const char* folder = std::getenv("VIDUZA_BENCH_FOLDER");
  const std::string zoneFolder = folder != nullptr ? folder : "";
  Outcome outcome;
  for (auto _ : state) outcome = ProduceStation(realistic, zoneFolder);
  if (!outcome.failure.empty()) {
    state.SkipWithError(outcome.failure.c_str());
    return;
  }
  state.counters["peak_rss_gib"] = PeakRssGib();
  state.counters["cpu_s_per_disk"] = outcome.cpuSeconds / kDisks;
  state.counters["wall_s"] = outcome.wallSeconds;
  state.counters["files_compared"] = static_cast<double>(outcome.filesCompared);
  if (realistic) {
    const double speed = SpeedFactor();
    const double bound = std::max(outcome.busiestDeviceSeconds, outcome.busiestBusSeconds) / speed;
    state.counters["speed_factor"] = speed;
    state.counters["busiest_device_s"] = outcome.busiestDeviceSeconds / speed;
    state.counters["busiest_bus_s"] = outcome.busiestBusSeconds / speed;
    state.counters["bus_wait_share"] = outcome.busWaitShare;
    state.counters["wall_per_bound"] = outcome.wallSeconds / bound;
  }
}
BENCHMARK(BM_Station18)
    ->ArgName("realistic")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
