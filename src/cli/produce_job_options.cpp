/*
 * Two helpers around a produce run. One writes a diagnostic job's settings into the station's run
 * options before any port starts. The other runs after the run and prints either the bad-block
 * view or how many ports had their production log written.
 */
#include "cli/produce_job_options.h"

#include <cstdio>
#include <string>

namespace viduza::cli {

void ApplyDiagnosticJobOptions(app::TStation& station,
                               const std::optional<diagnostics::DiagnosticJob>& job,
                               int eccMinByte, int eccMaxByte) {
  // With no job, the run options are left as they are.
  if (!job) return;
  station.Options().Update([&](production::RunOptionValues& values) {
    values.minByte = std::to_string(eccMinByte);
    values.maxByte = std::to_string(eccMaxByte);
    // Only the boot loader test job turns bootLoadTest on; listing while formatting is off for
    // every diagnostic job.
    values.bootLoadTest = *job == diagnostics::DiagnosticJob::BootLoaderTest;
    values.listWhileFormating = false;
  });
}

void SayBadBlockViewOrLog(const app::TStation& station, const ConsoleStationView& view, const RunReport& report,
                          bool diagnosticJob, const std::filesystem::path& logDir) {
  if (diagnosticJob) {
    std::printf("\nBad Block View:\n");
    for (const diagnostics::TreeLine& line : view.Tree().Lines()) {
      // Each level indents four spaces, so a level 1 line starts with 4 spaces.
      std::printf("%s%s\n", std::string(static_cast<std::size_t>(line.level) * 4, ' ').c_str(), line.text.c_str());
    }
    return;
  }
  std::size_t logged = 0;
  for (const DiskReport& d : report.ports) {
    // Ports whose job never ran have no log record to check, and they are not counted.
    if (!d.ran) continue;
    const std::string problem = station.LogProblem(d.port);
    if (problem.empty()) {
      ++logged;
    } else {
      std::fprintf(stderr, "viduza-cli produce: %s: production log not written: %s\n", d.drive.c_str(),
                   problem.c_str());
    }
  }
  std::printf("production log: %zu records in %s\n", logged, logDir.string().c_str());
}

}  // namespace viduza::cli
