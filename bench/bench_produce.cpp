// The production engine on simulated disks, driven the way
// "viduza-cli produce --simulate N" drives it: a station on the simulated
// host with the simulated disks' default settings, the disk API component
// for zone 1, disks of the whole catalogue in turn plugged one after the
// other (each recognised and identified as it comes), Start All, and the
// station's loop pumping notifications until no port runs.
//
//   BM_ProduceDiskInstant   host CPU time per produced disk, the disks
//                           answering at once
//   BM_Produce18Realistic   18 disks in parallel with sped-up realistic
//                           timing: wall time against the busiest disk's
//                           own device time
//
// Any disk that does not finish turns the run into an error, so a broken
// production never prints a figure.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_disk_model.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "ports/record_text.h"
#include "usbdiskapi/usb_disk_api.h"
#include "usbdiskapi/zone_mapping_adapter.h"

namespace {

namespace fs = std::filesystem;
using viduza::bench::AlwaysYes;
using viduza::bench::NullStationView;
using viduza::bench::ProgramFolder;
using viduza::bench::HostOptions;
using Clock = std::chrono::steady_clock;
using viduza::platform::sim::ISimUsbDisk;
using viduza::platform::sim::SimDisk;
using viduza::platform::sim::SimTimingMode;
using viduza::platform::sim::SimTimingOptions;

constexpr std::size_t kDisks = 18;
// The speed-up of viduza-cli produce's default realistic run.
constexpr double kRealisticSpeedFactor = 25.0;
// The station's loop, as the command line runs it.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// A production that has not ended by then is reported as stuck.
constexpr auto kDeadline = std::chrono::minutes(5);

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A simulated disk that adds up the CPU time of its own work (power-on and
// every command), measured on the thread that calls it. The simulated disks
// run in the benchmark's process, on the ports' worker threads.
class CpuTimedDisk final : public ISimUsbDisk {
 public:
  explicit CpuTimedDisk(std::shared_ptr<SimDisk> disk) : disk_(std::move(disk)) {}

  void PowerOn() override { Timed([&] { disk_->PowerOn(); }); }
  void PowerOff() override { Timed([&] { disk_->PowerOff(); }); }
  bool IsPowered() const override { return disk_->IsPowered(); }
  viduza::platform::sim::SimUsbIdentity Identity() const override { return disk_->Identity(); }
  std::vector<viduza::platform::sim::SimUnitInfo> Units() const override { return disk_->Units(); }
  viduza::platform::sim::ScsiReply Execute(const viduza::platform::sim::ScsiRequest& request) override {
    viduza::platform::sim::ScsiReply reply;
    Timed([&] { reply = disk_->Execute(request); });
    return reply;
  }
  void SetMediaChangeListener(MediaChangeListener listener) override {
    disk_->SetMediaChangeListener(std::move(listener));
  }

  double CpuSeconds() const { return static_cast<double>(cpuNanos_.load()) * 1e-9; }

 private:
  template <typename Work>
  void Timed(Work work) {
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const std::int64_t nanos = (after.tv_sec - before.tv_sec) * 1'000'000'000 + (after.tv_nsec - before.tv_nsec);
    cpuNanos_.fetch_add(nanos, std::memory_order_relaxed);
  }

  std::shared_ptr<SimDisk> disk_;
  std::atomic<std::int64_t> cpuNanos_{0};
};

// One production of `count` new disks, the catalogue's models in turn.
class Production {
 public:
  Production(std::size_t count, SimTimingOptions timing, bool timeDiskCpu) : host_(HostOptions(folder_)) {
    const auto& catalogue = viduza::platform::sim::SimDiskCatalogue();
    for (std::size_t i = 0; i < count; ++i) {
      disks_.push_back(std::make_shared<SimDisk>(catalogue[i % catalogue.size()], timing));
      if (timeDiskCpu) timed_.push_back(std::make_shared<CpuTimedDisk>(disks_.back()));
    }
    station_.StartUp();
    station_.Options().Set(viduza::app::PanelRunOptions(station_.Image()));
    station_.SetDiskApi(&zoneMapping_);
  }
  ~Production() {
    station_.ShutDown();
    for (std::size_t i = 0; i < disks_.size(); ++i) host_.Unplug(i);
  }
  Production(const Production&) = delete;
  Production& operator=(const Production&) = delete;

  // Plugs the disks one after the other, each handled as it arrives.
  void Plug() {
    for (std::size_t i = 0; i < disks_.size(); ++i) {
      if (timed_.empty()) {
        host_.Plug(i, disks_[i]);
      } else {
        host_.Plug(i, timed_[i]);
      }
      Pump();
    }
  }

  // Start All and the station's loop until every job has ended. False when
  // some job is still running at the deadline.
  bool Run() {
    const Clock::time_point start = Clock::now();
    station_.StartAllClick();
    Clock::time_point nextTick = start + std::chrono::seconds(1);
    for (;;) {
      Pump();
      if (!station_.AnyPortRunning()) return true;
      const Clock::time_point now = Clock::now();
      if (now - start > kDeadline) return false;
      if (now >= nextTick) {
        station_.Timer1Timer();
        nextTick += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(kPumpInterval);
    }
  }

  // "drive: model: text" of every disk that was not finished; empty when
  // all were.
  std::string Failures() {
    std::string failures;
    for (std::size_t i = 0; i < disks_.size(); ++i) {
      const std::optional<int> port = PortOf(i);
      std::string text;
      if (!port) {
        text = "-: not recognised";
      } else {
        const std::optional<viduza::production::WorkerResult> result = station_.LastResult(*port);
        const bool ran = result && result->outcome == viduza::production::WorkerOutcome::Ran;
        if (ran && result->code == 0) continue;
        text = station_.Row(*port).Caption() + ": " +
               (ran ? viduza::ports::RecordText(station_.Ports().RecordByPort(*port).statusText)
                    : std::string("the disk had gone when its job started"));
      }
      if (!failures.empty()) failures += "; ";
      failures += disks_[i]->Model().name + " " + text;
    }
    return failures;
  }

  // The simulated time the busiest disk was busy, in seconds of a real disk.
  double BusiestDeviceSeconds() const {
    std::uint64_t busiest = 0;
    for (const auto& disk : disks_) busiest = std::max(busiest, disk->Stats().busyMicros);
    return static_cast<double>(busiest) / 1e6;
  }
  double TotalDeviceSeconds() const {
    std::uint64_t total = 0;
    for (const auto& disk : disks_) total += disk->Stats().busyMicros;
    return static_cast<double>(total) / 1e6;
  }
  std::uint64_t TotalCommands() const {
    std::uint64_t total = 0;
    for (const auto& disk : disks_) total += disk->Stats().commands;
    return total;
  }
  // The CPU time of the disks' own work (with timeDiskCpu only).
  double DiskCpuSeconds() const {
    double total = 0;
    for (const auto& disk : timed_) total += disk->CpuSeconds();
    return total;
  }

 private:
  void Pump() {
    station_.PumpNotifications();
    diskApi_.ProcessNotifications();
  }

  // The station's port whose row shows one of the disk's drive letters.
  std::optional<int> PortOf(std::size_t disk) {
    for (const char letter : host_.DriveLetters(disk)) {
      for (int port = 0; port < viduza::ports::kUsedPortCount; ++port) {
        if (station_.Row(port).Caption() == std::string(1, letter)) return port;
      }
    }
    return std::nullopt;
  }

  ProgramFolder folder_{"viduza-bench-produce-"};
  viduza::platform::sim::SimHost host_;
  std::vector<std::shared_ptr<SimDisk>> disks_;
  std::vector<std::shared_ptr<CpuTimedDisk>> timed_;
  NullStationView view_;
  AlwaysYes yes_;
  viduza::app::TStation station_{host_, view_, yes_};
  // The disk API component captures the disks present after the station's
  // start-up pass, as the command line's does.
  viduza::usbdiskapi::TUsbDiskOcxApi diskApi_{host_};
  viduza::usbdiskapi::TUsbDiskZoneMapping zoneMapping_{diskApi_};
};

// Host CPU time per produced disk with instant timing. The timed part is
// what the station does from the first plug to the end of the last job:
// recognising and identifying each disk, then scanning, formatting and
// laying out its file system. Making the disks and starting and shutting
// down the station are left out.
//
// The simulated disks run in this process, so cpu_s_per_disk includes their
// own work (the flash array, the firmware's logical layer).
// device_s_per_disk is not CPU time: it is how long a real disk would have
// been busy, as the simulation counts it.
//
// With disk_cpu:1 the disks' share is measured as well: the CPU time spent
// inside their power-on and commands (sim_disk_cpu_s_per_disk), the rest
// (other_cpu_s_per_disk) being the station, the production engine and the
// simulated host's SCSI and volume plumbing. That takes two reads of the
// thread's CPU clock per command, whose cost lands mostly in the disks'
// share and raises the total above the disk_cpu:0 figure; the plain run's
// cpu_s_per_disk is the one to quote.
void BM_ProduceDiskInstant(benchmark::State& state) {
  const bool timeDiskCpu = state.range(0) != 0;
  SimTimingOptions timing;
  timing.mode = SimTimingMode::Instant;
  double cpu = 0, diskCpu = 0, device = 0, commands = 0;
  std::size_t produced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Production> production;
    production.emplace(kDisks, timing, timeDiskCpu);
    state.ResumeTiming();
    const double before = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    production->Plug();
    const bool ended = production->Run();
    const double spent = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
    state.PauseTiming();
    const std::string failures = ended ? production->Failures() : "a job did not end";
    if (!failures.empty()) {
      state.SkipWithError(("not every disk was finished: " + failures).c_str());
      break;
    }
    cpu += spent;
    diskCpu += production->DiskCpuSeconds();
    device += production->TotalDeviceSeconds();
    commands += static_cast<double>(production->TotalCommands());
    produced += kDisks;
    production.reset();
    state.ResumeTiming();
  }
  if (produced == 0) return;
  const auto perDisk = [&](double total) { return benchmark::Counter(total / static_cast<double>(produced)); };
  state.counters["cpu_s_per_disk"] = perDisk(cpu);
  state.counters["device_s_per_disk"] = perDisk(device);
  state.counters["commands_per_disk"] = perDisk(commands);
  if (timeDiskCpu) {
    state.counters["sim_disk_cpu_s_per_disk"] = perDisk(diskCpu);
    state.counters["other_cpu_s_per_disk"] = perDisk(cpu - diskCpu);
  }
}
BENCHMARK(BM_ProduceDiskInstant)
    ->ArgName("disk_cpu")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// 18 disks in parallel with realistic timing sped up 25 times: the wall
// time of the run (Start All to the last job's end) against the busiest
// disk's own device time at that speed. A ratio near 1 means the tool
// keeps every disk busy and the slowest disk alone sets the pace.
void BM_Produce18Realistic(benchmark::State& state) {
  SimTimingOptions timing;
  timing.mode = SimTimingMode::Realistic;
  timing.speedFactor = kRealisticSpeedFactor;
  double wallSum = 0, busiestSum = 0, ratioSum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Production> production;
    production.emplace(kDisks, timing, false);
    production->Plug();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    const bool ended = production->Run();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    const std::string failures = ended ? production->Failures() : "a job did not end";
    if (!failures.empty()) {
      state.SkipWithError(("not every disk was finished: " + failures).c_str());
      break;
    }
    const double busiest = production->BusiestDeviceSeconds() / kRealisticSpeedFactor;
    wallSum += wall;
    busiestSum += busiest;
    ratioSum += wall / busiest;
    production.reset();
    state.ResumeTiming();
  }
  if (ratioSum == 0) return;
  state.counters["wall_s"] = benchmark::Counter(wallSum, benchmark::Counter::kAvgIterations);
  state.counters["busiest_device_s"] = benchmark::Counter(busiestSum, benchmark::Counter::kAvgIterations);
  state.counters["wall_per_device"] = benchmark::Counter(ratioSum, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Produce18Realistic)->Unit(benchmark::kSecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
