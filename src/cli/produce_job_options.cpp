#include "cli/produce_job_options.h"

#include <string>

namespace viduza::cli {

void ApplyDiagnosticJobOptions(app::TStation& station,
                               const std::optional<diagnostics::DiagnosticJob>& job,
                               int eccMinByte, int eccMaxByte) {
  if (!job) return;
  station.Options().Update([&](production::RunOptionValues& values) {
    values.minByte = std::to_string(eccMinByte);
    values.maxByte = std::to_string(eccMaxByte);
    values.bootLoadTest = *job == diagnostics::DiagnosticJob::BootLoaderTest;
    values.listWhileFormating = false;
  });
}

}  // namespace viduza::cli
