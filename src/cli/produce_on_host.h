#pragma once
// "viduza-cli produce" without --simulate: the station on this machine's
// own USB disks (the Linux host back end). It refuses at once, touching no
// disk, when the process lacks the capabilities that vendor commands and
// mounting need; otherwise it waits for the disks, starts every bound port
// as Start All does, shows the bars until every job has ended and reports
// each port's outcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/review_choice.h"
#include "settings/settings_image.h"

namespace viduza::cli {

struct HostProduceOptions {
  // Wait until this many disks are bound to ports; 0: take the disks that
  // are there once no new one has come for a while.
  std::size_t disks = 0;
  double waitSeconds = 60;
  std::string reportFile;
  std::string logDir = "Logs";
  std::uint32_t lcid = 1033;
  std::optional<diagnostics::DiagnosticJob> job;
  int eccMinByte = 1;
  int eccMaxByte = 6;
  std::string treeFile;
};

// Empty when this process may work on the host's disks, else why not.
std::string HostDisksRefusal();

// The run; returns the exit status (0 only when every bound disk finished).
int ProduceOnHost(const HostProduceOptions& options, const settings::TSettingsImage& image);

}  // namespace viduza::cli
