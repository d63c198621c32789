#pragma once
// The run options a diagnostic job sets on the station before its ports
// start, the same whether the disks are simulated or the host's own.

#include <filesystem>
#include <optional>

#include "app/station/station.h"
#include "cli/produce_report.h"
#include "cli/produce_view.h"
#include "diagnostics/review_choice.h"

namespace viduza::cli {

void ApplyDiagnosticJobOptions(app::TStation& station,
                               const std::optional<diagnostics::DiagnosticJob>& job,
                               int eccMinByte, int eccMaxByte);

// After the run: a diagnostic job's bad block view, or how many records
// the production log took. A record that could not be logged is said once
// per port; the production's result stands as it is. Diagnostic jobs are
// not logged.
void SayBadBlockViewOrLog(const app::TStation& station, const ConsoleStationView& view, const RunReport& report,
                          bool diagnosticJob, const std::filesystem::path& logDir);

}  // namespace viduza::cli
