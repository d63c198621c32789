// bench_window: the window producing 18 simulated disks at realistic timing
// (sped up 25 times) on Qt's offscreen platform. A timer on the GUI thread
// that should fire every 10 ms measures how late the event loop serves it
// while the workers report; the GUI thread's own CPU time is set against
// the whole process's (the workers and the simulated disks run in the same
// process).
//
//   build/release/bench/bench_window
//
// Counters: lateness_p99_ms and lateness_max_ms (how much later than its
// interval the timer fired), gui_cpu_s, process_cpu_s and gui_cpu_share,
// bridge_updates and bridge_flushes (the workers' updates and the events
// that drew them). A disk that does not finish is an error.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "app/window/main_form.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"

namespace {

using viduza::window::TMainForm;

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::filesystem::path MakeFolder() {
  std::random_device random;
  const auto folder = std::filesystem::temp_directory_path() / ("viduza-bench-window-" + std::to_string(random()));
  std::filesystem::create_directories(folder / "tmp");
  const viduza::settings::TSettingsImage image = viduza::platform::sim::BuildSimSettingsImage();
  for (const char* name : {"settings.dll", "Settings-v3.dll"}) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.Bytes().data()), static_cast<std::streamsize>(image.Bytes().size()));
  }
  return folder;
}

// Runs the event loop until `done` holds or `limit` passes. The loop sleeps
// between events, so the GUI thread's CPU time is the window's own work,
// not a busy wait.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, [&] { loop.quit(); });
  check.start(20);
  loop.exec();
  return done();
}

void BM_Window18Realistic(benchmark::State& state) {
  constexpr int kPorts = 18;
  for (auto _ : state) {
    const std::filesystem::path folder = MakeFolder();
    viduza::platform::sim::SimHostOptions options;
    options.programPath = (folder / "VIDuza.exe").string();
    options.tempPath = (folder / "tmp").string() + "/";
    auto host = std::make_unique<viduza::platform::sim::SimHost>(options);
    auto form = std::make_unique<TMainForm>(*host);
    form->show();
    viduza::platform::sim::SimTimingOptions timing;
    timing.mode = viduza::platform::sim::SimTimingMode::Realistic;
    timing.speedFactor = 25.0;
    const auto& catalogue = viduza::platform::sim::SimDiskCatalogue();
    std::vector<std::shared_ptr<viduza::platform::sim::SimDisk>> disks;
    for (int i = 0; i < kPorts; ++i) {
      disks.push_back(std::make_shared<viduza::platform::sim::SimDisk>(
          catalogue[static_cast<std::size_t>(i) % catalogue.size()], timing));
      host->Plug(static_cast<std::size_t>(i), disks.back());
    }
    if (!RunUntil([&] { return form->mainPanel->Disk(kPorts - 1)->isEnabled(); }, std::chrono::seconds(60))) {
      state.SkipWithError("the disks did not arrive");
      return;
    }

    std::vector<double> lateness;
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    qint64 last = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      lateness.push_back(std::max(0.0, static_cast<double>(now - last) / 1e6 - 10.0));
      last = now;
    });
    const double guiStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const std::uint64_t updatesStart = form->Bridge().Updates();
    const std::uint64_t flushesStart = form->Bridge().Flushes();
    clock.start();
    probe.start();
    form->StartAllClick();
    const bool ended = RunUntil([&] { return !form->Station().AnyPortRunning(); }, std::chrono::seconds(600));
    probe.stop();
    const double guiCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - guiStart;
    const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    RunUntil([] { return false; }, std::chrono::milliseconds(100));
    for (int port = 0; ended && port < kPorts; ++port) {
      const auto result = form->Station().LastResult(port);
      if (!result || result->code != 0) {
        state.SkipWithError(("port " + std::to_string(port) + ": " + form->mainPanel->Bar(port)->Text().toStdString())
                                .c_str());
        return;
      }
    }
    if (!ended) {
      state.SkipWithError("the ports did not end");
      return;
    }
    std::sort(lateness.begin(), lateness.end());
    state.counters["lateness_p99_ms"] = lateness[lateness.size() * 99 / 100];
    state.counters["lateness_max_ms"] = lateness.back();
    state.counters["timer_samples"] = static_cast<double>(lateness.size());
    state.counters["wall_s"] = wall;
    state.counters["gui_cpu_s"] = guiCpu;
    state.counters["process_cpu_s"] = processCpu;
    state.counters["gui_cpu_share"] = guiCpu / processCpu;
    state.counters["bridge_updates"] = static_cast<double>(form->Bridge().Updates() - updatesStart);
    state.counters["bridge_flushes"] = static_cast<double>(form->Bridge().Flushes() - flushesStart);
    form.reset();
    for (int i = 0; i < kPorts; ++i) host->Unplug(static_cast<std::size_t>(i));
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}
BENCHMARK(BM_Window18Realistic)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
