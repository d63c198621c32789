/*
 * Summarises a production log folder. DayFiles picks the ".jsonl" files whose names are valid
 * dates within the range. SummariseLog reads each file whole, splits it into lines and parses each
 * line as a record. Count adds each record whose own date is in range to tallies kept in maps by
 * result code and by flash type. The maps' key order becomes the order of the summary's lists,
 * which SummaryText turns into the operator's report.
 */
#include "app/log/log_summary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "app/log/production_record.h"

namespace viduza::app {
namespace {

constexpr std::string_view kDayFileExtension = ".jsonl";

bool InRange(std::string_view date, std::string_view from, std::string_view to) {
  // Dates are "YYYY-MM-DD", so comparing them as text orders them as dates; an empty bound leaves
  // that side open.
  return (from.empty() || date >= from) && (to.empty() || date <= to);
}

// The day files in the range, oldest first.
std::vector<std::filesystem::path> DayFiles(const std::filesystem::path& folder, std::string_view from,
                                            std::string_view to, std::error_code& ec) {
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The name must be exactly a ten-character date plus ".jsonl", e.g. "2026-12-13.jsonl" (16
    // characters).
    if (name.size() != 10 + kDayFileExtension.size() || !name.ends_with(kDayFileExtension)) continue;
    const auto date = ParseLogDate(std::string_view(name).substr(0, 10));
    // A separate error code keeps a file whose type cannot be read from ending the directory walk;
    // that file is just skipped.
    std::error_code typeError;
    if (date && InRange(*date, from, to) && it->is_regular_file(typeError)) files.push_back(it->path());
  }
  // All paths share one folder, so sorting them orders the files by date, oldest first.
  std::sort(files.begin(), files.end());
  return files;
}

void Count(const ProductionRecord& record, std::map<std::uint32_t, ResultCount>& results,
           std::map<std::string, FlashTypeYield>& flashTypes, LogSummary& summary) {
  ++summary.disks;
  if (record.result == 0) ++summary.finished;
  ResultCount& result = results[record.result];
  // The post-increment tests the count before it grows, so the code and text are set from the
  // first record of each result only.
  if (result.disks++ == 0) {
    result.code = record.result;
    result.text = record.resultText;
  }
  FlashTypeYield& type = flashTypes[record.flashType];
  type.flashType = record.flashType;
  ++type.disks;
  if (record.result == 0) ++type.finished;
  // A record with no blocks counted still counts as a disk, and as finished when it is, but stays
  // out of the bad-block figures.
  if (record.totalBlocks == 0) return;
  // scanned is still 0 for the first counted disk, so minBad starts from that disk's value instead
  // of the initial 0.
  type.minBad = type.scanned == 0 ? record.badBlocks : std::min(type.minBad, record.badBlocks);
  type.maxBad = std::max(type.maxBad, record.badBlocks);
  ++type.scanned;
  type.totalBlocks += record.totalBlocks;
  type.badBlocks += record.badBlocks;
}

// snprintf cuts output longer than 255 characters.
std::string Format(const char* format, auto... values) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, values...);
  return buf;
}

}  // namespace

std::optional<std::string> ParseLogDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Positions 4 and 7 were checked to be dashes above; every other position must be a digit.
  for (const std::size_t i : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  // February allows 29 here, and the leap-year test below settles it: "2024-02-29" and
  // "2000-02-29" pass, while "2025-02-29" and "1900-02-29" fail.
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  return std::string(text);
}

std::string SummariseLog(const std::filesystem::path& folder, std::string_view from, std::string_view to,
                         LogSummary& summary) {
  // Cleared first so that counts from an earlier call never carry over; after an error return it
  // holds what was counted before the error.
  summary = {};
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return "'" + folder.string() + "' is not a folder";
  const std::vector<std::filesystem::path> files = DayFiles(folder, from, to, ec);
  if (ec) return "cannot read the folder '" + folder.string() + "': " + ec.message();

  std::map<std::uint32_t, ResultCount> results;
  std::map<std::string, FlashTypeYield> flashTypes;
  for (const std::filesystem::path& file : files) {
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    std::ifstream in(file, std::ios::binary);
    if (sizeError || !in) return "cannot read '" + file.string() + "'";
    // The buffer is sized from file_size and then trimmed to what the read delivered, so a file
    // that got shorter leaves no trailing zero bytes.
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return "cannot read '" + file.string() + "'";
    text.resize(static_cast<std::size_t>(in.gcount()));
    ++summary.files;
    std::size_t start = 0;
    // number is the line's position from 1 and also counts blank lines, so corrupt lines are named
    // by the line an editor would show.
    for (std::size_t number = 1; start < text.size(); ++number) {
      const std::size_t end = text.find('\n', start);
      // When no '\n' is left, end - start is still large enough because substr clamps the length
      // to the rest of the text.
      const std::string_view line = std::string_view(text).substr(start, end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      const std::optional<ProductionRecord> record = ParseRecordLine(line);
      // Only a final line without a line break counts as torn; an unparsable line that ends with
      // '\n' is listed as corrupt.
      if (end == std::string::npos && !record) {
        // The record a crash cut off in the middle.
        ++summary.tornLines;
        continue;
      }
      if (!record) {
        summary.corrupt.push_back({file.filename().string(), number});
        continue;
      }
      // The first ten characters of the record's own time decide whether it counts, whatever the
      // date of the file it sits in.
      if (InRange(std::string_view(record->time).substr(0, 10), from, to)) Count(*record, results, flashTypes, summary);
    }
  }
  // std::map iterates by key, so results come out by ascending code with finished (0) first, and
  // flash types come out by name.
  for (auto& [code, result] : results) summary.results.push_back(std::move(result));
  for (auto& [name, type] : flashTypes) summary.flashTypes.push_back(std::move(type));
  return {};
}

std::string SummaryText(const LogSummary& s) {
  std::ostringstream out;
  const std::size_t failed = s.disks - s.finished;
  out << Format("%zu day files, %zu disks: %zu finished, %zu failed", s.files, s.disks, s.finished, failed);
  // Yield is printed only when there are disks, which avoids dividing by zero; e.g. 47 finished of
  // 50 gives ", yield 94.0%".
  if (s.disks > 0) out << Format(", yield %.1f%%", 100.0 * static_cast<double>(s.finished) / static_cast<double>(s.disks));
  out << "\n";
  if (!s.results.empty()) {
    // A failure's text is that of its first disk; finished texts differ
    // only by their figures.
    out << "\nby result:\n";
    for (const ResultCount& r : s.results) {
      out << Format("  0x%-6X %6zu  ", static_cast<unsigned>(r.code), r.disks) << (r.code == 0 ? "finished" : r.text)
          << "\n";
    }
  }
  if (!s.flashTypes.empty()) {
    int width = 10;
    // The flash-type column is at least 10 wide and widens to the longest name so the columns line
    // up.
    for (const FlashTypeYield& t : s.flashTypes) width = std::max(width, static_cast<int>(t.flashType.size()));
    out << "\nbad blocks by flash type:\n"
        << Format("  %-*s %6s %8s %7s %8s %8s %8s %9s\n", width, "flash type", "disks", "finished", "scanned",
                  "bad min", "bad mean", "bad max", "bad share");
    for (const FlashTypeYield& t : s.flashTypes) {
      out << Format("  %-*s %6zu %8zu %7zu", width, t.flashType.c_str(), t.disks, t.finished, t.scanned);
      // A type whose disks all ended before their blocks were counted shows dashes instead of
      // dividing by zero.
      if (t.scanned == 0) {
        out << Format(" %8s %8s %8s %9s\n", "-", "-", "-", "-");
      } else {
        // The mean is bad blocks per scanned disk and the share is bad over total blocks; e.g. two
        // disks with 10 and 30 bad of 4000 blocks each give a mean of 20.0 and a share of 0.50%.
        out << Format(" %8u %8.1f %8u %8.2f%%\n", t.minBad,
                      static_cast<double>(t.badBlocks) / static_cast<double>(t.scanned), t.maxBad,
                      100.0 * static_cast<double>(t.badBlocks) / static_cast<double>(t.totalBlocks));
      }
    }
  }
  if (s.tornLines > 0) out << Format("\n%zu torn last line(s) left out\n", s.tornLines);
  return out.str();
}

}  // namespace viduza::app
