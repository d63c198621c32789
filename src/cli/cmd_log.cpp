// viduza-cli log summary FOLDER [--from DATE] [--to DATE]: the yield of a
// production log folder (the day files the station writes): the disks
// finished and failed by result and the bad blocks per flash type. Dates
// are YYYY-MM-DD and both ends count. A torn last line (a record a crash
// cut off) is left out; any other line that is no record is named on
// stderr and left out too, and the exit status is then 1.

#include <cstdio>
#include <string>
#include <vector>

#include "app/log/log_summary.h"
#include "cli/command_registry.h"

namespace viduza::cli {
namespace {

constexpr const char* kUsage =
    "usage: viduza-cli log summary FOLDER [--from DATE] [--to DATE]\n"
    "  FOLDER       the production log's folder (its YYYY-MM-DD.jsonl day files)\n"
    "  --from DATE  the first day counted, YYYY-MM-DD (default: the oldest)\n"
    "  --to DATE    the last day counted, YYYY-MM-DD (default: the newest)\n";

int Log(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (args.empty() || args[0] != "summary") {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string folder;
  std::string from;
  std::string to;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (arg == "--from" || arg == "--to") {
      const auto date = i + 1 < args.size() ? app::ParseLogDate(args[i + 1]) : std::nullopt;
      if (!date) {
        std::fprintf(stderr, "viduza-cli log: %s takes a date YYYY-MM-DD, not '%s'\n", arg.c_str(),
                     i + 1 < args.size() ? args[i + 1].c_str() : "");
        return 2;
      }
      (arg == "--from" ? from : to) = *date;
      ++i;
    } else if (folder.empty() && !arg.starts_with("-")) {
      folder = arg;
    } else {
      std::fprintf(stderr, "viduza-cli log: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "viduza-cli log: no FOLDER\n%s", kUsage);
    return 2;
  }
  if (!from.empty() && !to.empty() && from > to) {
    std::fprintf(stderr, "viduza-cli log: --from %s is after --to %s\n", from.c_str(), to.c_str());
    return 2;
  }
  app::LogSummary summary;
  if (const std::string problem = app::SummariseLog(folder, from, to, summary); !problem.empty()) {
    std::fprintf(stderr, "viduza-cli log: %s\n", problem.c_str());
    return 1;
  }
  std::printf("%s", app::SummaryText(summary).c_str());
  for (const app::CorruptLine& line : summary.corrupt) {
    std::fprintf(stderr, "viduza-cli log: %s line %zu is no record; left out\n", line.file.c_str(), line.line);
  }
  return summary.corrupt.empty() ? 0 : 1;
}

const CommandRegistration kRegistration("log", {"log summary FOLDER [--from DATE] [--to DATE]",
                                                "the yield of a production log folder (log --help)", Log});

}  // namespace
}  // namespace viduza::cli
