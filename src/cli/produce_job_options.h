#pragma once
// The run options a diagnostic job sets on the station before its ports
// start, the same whether the disks are simulated or the host's own.

#include <optional>

#include "app/station/station.h"
#include "diagnostics/review_choice.h"

namespace viduza::cli {

void ApplyDiagnosticJobOptions(app::TStation& station,
                               const std::optional<diagnostics::DiagnosticJob>& job,
                               int eccMinByte, int eccMaxByte);

}  // namespace viduza::cli
