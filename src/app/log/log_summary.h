#pragma once
// The yield of a production log folder: the disks produced and failed by
// result and the bad blocks per flash type, over the day files of a range of
// dates. A last line without its line break is a record torn by a crash and
// is left out quietly; any other line that is no record is left out and
// named, so a damaged file shows without stopping the summary.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::app {

// "YYYY-MM-DD" with a real month and day; nullopt otherwise.
std::optional<std::string> ParseLogDate(std::string_view text);

struct ResultCount {
  std::uint32_t code = 0;
  std::string text;  // the first text seen for the code
  std::size_t disks = 0;
};

struct FlashTypeYield {
  std::string flashType;
  std::size_t disks = 0;
  std::size_t finished = 0;
  // Over the disks whose blocks were counted (a job can fail before that).
  std::size_t scanned = 0;
  std::uint64_t totalBlocks = 0;
  std::uint64_t badBlocks = 0;
  std::uint32_t minBad = 0;
  std::uint32_t maxBad = 0;
};

struct CorruptLine {
  std::string file;  // its name in the folder
  std::size_t line = 0;  // from 1
};

struct LogSummary {
  std::size_t files = 0;
  std::size_t disks = 0;
  std::size_t finished = 0;
  std::vector<ResultCount> results;       // by code, finished (0) first
  std::vector<FlashTypeYield> flashTypes; // by name
  std::size_t tornLines = 0;
  std::vector<CorruptLine> corrupt;
};

// Reads the day files ("YYYY-MM-DD.jsonl") of `folder` whose dates lie in
// [from, to] (each "" for open), counting the records of those dates.
// Returns "" or why the folder cannot be read.
std::string SummariseLog(const std::filesystem::path& folder, std::string_view from, std::string_view to,
                         LogSummary& summary);

// The summary as the operator reads it.
std::string SummaryText(const LogSummary& summary);

}  // namespace viduza::app
