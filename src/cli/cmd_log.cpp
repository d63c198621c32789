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
#include "cli/cli_parse.h"
#include "cli/command_registry.h"

namespace viduza::cli {
namespace {

// A day as the log files name it: YYYY-MM-DD.
CLI::Validator LogDate() {
  return CLI::Validator(
      [](const std::string& text) {
        return app::ParseLogDate(text) ? std::string() : "takes a date YYYY-MM-DD, not '" + text + "'";
      },
      "DATE");
}

int Log(const std::vector<std::string>& args) {
  std::string folder;
  std::string from;
  std::string to;
  CLI::App command{"The production log.", "viduza-cli log"};
  command.require_subcommand(1);
  CLI::App* summary = command.add_subcommand("summary", "the yield of a production log folder");
  summary->add_option("FOLDER", folder, "the production log's folder (its YYYY-MM-DD.jsonl day files)")->required();
  summary->add_option("--from", from, "the first day counted (default: the oldest)")->check(LogDate());
  summary->add_option("--to", to, "the last day counted (default: the newest)")->check(LogDate());
  if (const auto status = ParseArguments(command, args)) return *status;
  if (!from.empty() && !to.empty() && from > to) {
    std::fprintf(stderr, "viduza-cli log summary: --from %s is after --to %s\n", from.c_str(), to.c_str());
    return 2;
  }
  app::LogSummary yield;
  if (const std::string problem = app::SummariseLog(folder, from, to, yield); !problem.empty()) {
    std::fprintf(stderr, "viduza-cli log summary: %s\n", problem.c_str());
    return 1;
  }
  std::printf("%s", app::SummaryText(yield).c_str());
  for (const app::CorruptLine& line : yield.corrupt) {
    std::fprintf(stderr, "viduza-cli log summary: %s line %zu is no record; left out\n", line.file.c_str(),
                 line.line);
  }
  return yield.corrupt.empty() ? 0 : 1;
}

const CommandRegistration kRegistration("log", {"log summary FOLDER [--from DATE] [--to DATE]",
                                                "the yield of a production log folder (log --help)", Log});

}  // namespace
}  // namespace viduza::cli
