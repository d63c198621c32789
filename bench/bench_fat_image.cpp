// Builds the system area of a 64 GiB FAT32 zone with TFAT and with mkfs.fat
// (a volume of the same size and cluster size into an image file), in one
// run, and prints how long ours takes relative to mkfs.fat. Also times
// FatSystemSectors, which must cost microseconds whatever the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fat/tfat.h"

namespace {

namespace fs = std::filesystem;
using viduza::fat::FatSystemSectors;
using viduza::fat::TFAT;

constexpr std::uint32_t k64GiBSectors = 134217728;

fs::path WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "viduza-bench-fat";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_TfatBuildImage64GiB(benchmark::State& state) {
  const std::string file = (WorkDir() / "tfat.img").string();
  for (auto _ : state) {
    TFAT builder(k64GiBSectors, k64GiBSectors, file, viduza::fat::kBootNotBootable, "BENCH");
    if (builder.BuildImage() == 0) state.SkipWithError("BuildImage failed");
  }
  fs::remove(file);
}
BENCHMARK(BM_TfatBuildImage64GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MkfsFat64GiB(benchmark::State& state) {
  const std::string file = (WorkDir() / "mkfs.img").string();
  // Same size, FAT32, 32 KiB clusters, 63 hidden and 32 reserved sectors.
  const std::string command = "mkfs.fat -C -F 32 -s 64 -h 63 -R 32 -n BENCH " + file + " " +
                              std::to_string(std::uint64_t{k64GiBSectors} / 2) + " >/dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("mkfs.fat failed");
  }
  fs::remove(file);
}
BENCHMARK(BM_MkfsFat64GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FatSystemSectors(benchmark::State& state) {
  const auto sectors = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(FatSystemSectors(sectors));
}
BENCHMARK(BM_FatSystemSectors)->Arg(20000)->Arg(1000000)->Arg(k64GiBSectors)->Arg(0xFFFFFFFF);

// Console output as usual, plus the ratio of the two 64 GiB builds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = times_.find("BM_TfatBuildImage64GiB/real_time");
    const auto theirs = times_.find("BM_MkfsFat64GiB/real_time");
    if (ours != times_.end() && theirs != times_.end() && theirs->second > 0) {
      std::printf("\n64 GiB FAT32 system area: TFAT %.2f ms, mkfs.fat %.2f ms, ratio TFAT/mkfs.fat = %.3f (%s)\n",
                  ours->second, theirs->second, ours->second / theirs->second,
                  ours->second <= theirs->second ? "not slower" : "SLOWER");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(WorkDir());
  return 0;
}
