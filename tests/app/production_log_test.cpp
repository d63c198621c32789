// The production log: its records as JSON lines and back, where the INI
// file puts it, appends from ports that end together, a torn last line left
// by a crash, and the yield that the summary reads from a folder of day
// files.

#include "app/log/production_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/log/log_summary.h"
#include "platform/append_file.h"
#include "settings/temp_folder.h"

namespace viduza::app {
namespace {

using viduza::testing::ReadText;
using viduza::testing::TempFolder;
using viduza::testing::WriteText;

// Every field is set to a non-default value so that a round trip through the line format checks
// each one. The station name holds quotes, so RecordLine must escape them for the line to parse
// back.
ProductionRecord Sample() {
  ProductionRecord r;
  r.time = "2026-12-13T10:32:43";
  r.station = "Line 3 \"east\"";
  r.port = 7;
  r.drive = "K";
  r.serial = "VZ001007";
  r.flashType = "nand-64m-sp";
  r.chips = 2;
  r.totalBlocks = 4096;
  r.badBlocks = 17;
  r.zoneSectors = {100000, 20000, 0};
  r.privateZoneSectors = 2048;
  r.result = 0x8219;
  r.resultText = "Too many bad blocks.  Total blocks: 4096  Bad blocks: 4090";
  r.elapsedSeconds = 75;
  r.jobSeconds = 74.25;
  return r;
}

// Splits on '\n'. A final newline adds no empty line, text with no final newline still yields its
// tail as the last line, and empty text gives no lines. When find returns npos, substr takes the
// rest.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The JSON line must hold no newline and must re-serialise to exactly the same text, so writing is
// deterministic. Every refused text is a near-copy of the good line, so only the one change it
// carries causes the refusal.
TEST(ProductionRecord, RoundTripsAndRefusesWhatIsNoRecord) {
  const ProductionRecord sample = Sample();
  const std::string line = RecordLine(sample);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto back = ParseRecordLine(line);
  ASSERT_TRUE(back.has_value()) << line;
  EXPECT_EQ(RecordLine(*back), line);
  // The result code is written as hexadecimal text, not as a JSON number.
  EXPECT_NE(line.find("\"resultCode\":\"0x8219\""), std::string::npos) << line;

  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = line;
    const std::size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // If `from` is absent, the line comes back unchanged, which would be accepted; the EXPECT_NE
    // above then flags the case instead of letting it pass silently.
    return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
  };
  // 4294967296 is 2^32, one past the largest value an unsigned 32-bit field holds. The zone list
  // must have exactly three entries.
  const std::string refused[] = {
      "",
      "not json",
      "[1,2]",
      line.substr(0, line.size() / 2),                   // torn
      replaced("\"serial\":\"VZ001007\",", ""),          // missing
      replaced("\"badBlocks\":17", "\"badBlocks\":-1"),  // below the field's range
      replaced("\"totalBlocks\":4096", "\"totalBlocks\":4294967296"),
      replaced("\"chips\":2", "\"chips\":\"2\""),        // wrong type
      replaced("[100000,20000,0]", "[100000,20000]"),    // two zones
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(ParseRecordLine(text).has_value()) << text;
  }
}

// Expected places: a missing or empty Folder falls back to the settings folder's "Logs", and a
// missing or empty StationName falls back to the passed name. Section and key names match in any
// case. Backslashes count as separators, a relative folder is resolved against the settings folder
// and normalised (".\Day\..\Shift" ends as "Shift"), and surrounding quotes are stripped.
TEST(ProductionLog, PlaceComesFromTheIniFile) {
  const std::filesystem::path settings = "/srv/station";
  const struct {
    const char* ini;
    std::filesystem::path folder;
    std::string station;
  } cases[] = {
      {"", "/srv/station/Logs", "pc-07"},
      {"[ProductionLog]\nFolder=\nStationName=\n", "/srv/station/Logs", "pc-07"},
      {"[productionlog]\nfolder=.\\Day\\..\\Shift\nstationname=Line 3\n", "/srv/station/Shift", "Line 3"},
      {"[ProductionLog]\nFolder=\"/var/log/viduza\"\n", "/var/log/viduza", "pc-07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    const ProductionLogPlace place = ReadLogPlace(settings::IniFile::FromText(c.ini), settings, "pc-07");
    EXPECT_EQ(place.folder, c.folder);
    EXPECT_EQ(place.station, c.station);
  }
}

// Six threads append 40 records each. Even-numbered threads pass one time and odd-numbered threads
// another a day apart, so two day files are written at once. The folder "a/b" does not exist
// beforehand and must be created on demand.
TEST(ProductionLog, RecordsOfPortsEndingTogetherAreWholeLinesInTheDaysFile) {
  TempFolder dir;
  ProductionLog log;
  log.SetPlace({dir / "a" / "b", "Line 3"});
  const platform::LocalTime day1{2026, 12, 0, 13, 23, 59, 59, 0};
  const platform::LocalTime day2{2027, 1, 5, 1, 0, 0, 1, 0};

  constexpr int kThreads = 6;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ProductionRecord r = Sample();
        r.port = t;
        r.badBlocks = static_cast<std::uint32_t>(i);
        EXPECT_EQ(log.Append(r, t % 2 == 0 ? day1 : day2), "");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The file name and each line's time come from the LocalTime passed to Append, not from the
  // record's own time. The station comes from the place, not from the record.
  for (const auto& [file, time] : {std::pair{"2026-12-13.jsonl", "2026-12-13T23:59:59"},
                                   std::pair{"2027-01-01.jsonl", "2027-01-01T00:00:01"}}) {
    SCOPED_TRACE(file);
    const std::string text = ReadText(dir / "a" / "b" / file);
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = Lines(text);
    // 3 threads × 40 = 120 lines per file. Every line parsing as a whole record shows that
    // concurrent appends never interleave inside a line.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads / 2 * kEach));
    for (const std::string& line : lines) {
      const auto record = ParseRecordLine(line);
      ASSERT_TRUE(record.has_value()) << line;
      EXPECT_EQ(record->time, time);
      EXPECT_EQ(record->station, "Line 3");
    }
  }
}

TEST(ProductionLog, AppendAfterATornLineStartsALineOfItsOwn) {
  TempFolder dir;
  const std::string whole = RecordLine(Sample());
  WriteText(dir / "day.jsonl", whole + "\n" + whole.substr(0, 40));
  EXPECT_EQ(platform::AppendLineDurably(dir / "day.jsonl", whole), "");
  const std::vector<std::string> lines = Lines(ReadText(dir / "day.jsonl"));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], whole);
  EXPECT_EQ(lines[1], whole.substr(0, 40));
  EXPECT_EQ(lines[2], whole);
}

// A log that cannot be written says why and leaves what is there alone.
TEST(ProductionLog, FailuresAreReportedNotThrown) {
  // Each case gives its own reason: the folder path is a plain file; it lies below a plain file;
  // the day file's name is taken by a directory (the message names that file); or no folder is
  // set.
  TempFolder dir;
  WriteText(dir / "plain", "text");
  std::filesystem::create_directories(dir / "logs" / "2026-12-13.jsonl");
  const platform::LocalTime day{2026, 12, 0, 13, 8, 0, 0, 0};
  const struct {
    std::filesystem::path folder;
    const char* says;
  } cases[] = {
      {dir / "plain", "cannot make the folder"},
      {dir / "plain" / "below", "cannot make the folder"},
      {dir / "logs", "2026-12-13.jsonl"},
      {{}, "no log folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    ProductionLog log;
    log.SetPlace({c.folder, "x"});
    const std::string problem = log.Append(Sample(), day);
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
  }
  // The failed attempts must leave the existing plain file's contents as they were.
  EXPECT_EQ(ReadText(dir / "plain"), "text");
  // A device such as /dev/null is refused because it is not a regular file.
  EXPECT_NE(platform::AppendLineDurably("/dev/null", "x").find("not a regular file"), std::string::npos);
}

TEST(LogSummary, DatesAreCheckedForRealDays) {
  // The good set includes leap days in a year divisible by 4 and in a century year divisible by
  // 400. The bad set includes a non-leap year, a century year not divisible by 400, a 31st in a
  // 30-day month, a wrong separator, trailing text and a full-width digit.
  for (const char* good : {"2026-12-13", "2024-02-29", "2000-02-29", "1999-12-31"}) {
    EXPECT_EQ(ParseLogDate(good), std::optional<std::string>(good));
  }
  for (const char* bad : {"", "2026-12-1", "2026-13-01", "2026-00-10", "2026-04-31", "2025-02-29", "1900-02-29",
                          "2026/12/13", "2026-12-13x", "２026-12-13"}) {
    EXPECT_FALSE(ParseLogDate(bad).has_value()) << bad;
  }
}

// Three day files: the first ends in a torn record, the second has a
// damaged line in the middle, the third lies outside the range asked for.
TEST(LogSummary, YieldByResultAndBadBlocksByFlashType) {
  TempFolder dir;
  const auto record = [](const char* time, const char* type, std::uint32_t total, std::uint32_t bad,
                         std::uint32_t result) {
    ProductionRecord r = Sample();
    r.time = time;
    r.flashType = type;
    r.totalBlocks = total;
    r.badBlocks = bad;
    r.result = result;
    r.resultText = result == 0 ? "Finished. Total blocks" : "failed " + std::to_string(result);
    return RecordLine(r) + "\n";
  };
  WriteText(dir / "2026-12-12.jsonl", record("2026-12-12T09:00:00", "nand-a", 1000, 10, 0) +
                                          record("2026-12-12T09:05:00", "nand-a", 1000, 30, 0) +
                                          record("2026-12-12T09:06:00", "nor-b", 0, 0, 0x8221) +
                                          record("2026-12-12T09:07:00", "nor-b", 64, 2, 0).substr(0, 30));
  WriteText(dir / "2026-12-13.jsonl", record("2026-12-13T10:00:00", "nand-a", 1000, 1000, 0x8219) +
                                          "{\"time\":\"2026-12-13T10:01:00\", damaged\n" +
                                          record("2026-12-13T10:02:00", "nor-b", 64, 4, 0));
  WriteText(dir / "2026-12-14.jsonl", record("2026-12-14T08:00:00", "nand-a", 1000, 0, 0x8219));
  WriteText(dir / "notes.txt", "not a day file\n");

  // The range from "" to the second day takes the first two day files. The third file is past the
  // end and notes.txt is not a day file. That gives 5 disks: 3 whole records in the first file
  // plus 2 in the second. The torn last line counts as torn, not as a disk, and the damaged line
  // is reported by file and 1-based line number.
  LogSummary s;
  ASSERT_EQ(SummariseLog(dir.Path(), "", "2026-12-13", s), "");
  EXPECT_EQ(s.files, 2U);
  EXPECT_EQ(s.disks, 5U);
  EXPECT_EQ(s.finished, 3U);
  EXPECT_EQ(s.tornLines, 1U);
  ASSERT_EQ(s.corrupt.size(), 1U);
  EXPECT_EQ(s.corrupt[0].file, "2026-12-13.jsonl");
  EXPECT_EQ(s.corrupt[0].line, 2U);

  // Results are ordered by code. Code 0 covers 3 disks. The 0x8219 entry's text comes from the
  // in-range record, and to_string(0x8219) gives "failed 33305".
  ASSERT_EQ(s.results.size(), 3U);
  EXPECT_EQ(s.results[0].code, 0U);
  EXPECT_EQ(s.results[0].disks, 3U);
  EXPECT_EQ(s.results[1].code, 0x8219U);
  EXPECT_EQ(s.results[1].text, "failed 33305");
  EXPECT_EQ(s.results[2].code, 0x8221U);

  ASSERT_EQ(s.flashTypes.size(), 2U);
  // nand-a has bad blocks 10, 30 and 1000: sum 1040, min 10, max 1000. Two finished, and all three
  // were scanned, including the failed one.
  const FlashTypeYield& nand = s.flashTypes[0];
  EXPECT_EQ(nand.flashType, "nand-a");
  EXPECT_EQ(nand.disks, 3U);
  EXPECT_EQ(nand.finished, 2U);
  EXPECT_EQ(nand.scanned, 3U);
  EXPECT_EQ(nand.badBlocks, 1040U);
  EXPECT_EQ(nand.minBad, 10U);
  EXPECT_EQ(nand.maxBad, 1000U);
  // A job that failed before its blocks were counted is left out of the
  // bad-block figures.
  const FlashTypeYield& nor = s.flashTypes[1];
  // Of nor-b's two disks, the one with totalBlocks 0 is not counted as scanned, so minBad comes
  // only from the record with 4.
  EXPECT_EQ(nor.disks, 2U);
  EXPECT_EQ(nor.scanned, 1U);
  EXPECT_EQ(nor.minBad, 4U);

  const std::string text = SummaryText(s);
  // 3 of 5 finished gives 60.0%.
  EXPECT_NE(text.find("5 disks: 3 finished, 2 failed, yield 60.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("nand-a"), std::string::npos) << text;
  EXPECT_NE(text.find("1 torn last line"), std::string::npos) << text;

  // One day only; a range past every file.
  ASSERT_EQ(SummariseLog(dir.Path(), "2026-12-14", "2026-12-14", s), "");
  // Only the third file is in range. Its single failed disk gives a 0.0% yield, not a division by
  // zero.
  EXPECT_EQ(s.disks, 1U);
  EXPECT_EQ(s.finished, 0U);
  EXPECT_NE(SummaryText(s).find("yield 0.0%"), std::string::npos);
  // An empty end leaves the range open, and a start past every file finds no files at all.
  ASSERT_EQ(SummariseLog(dir.Path(), "2027-01-01", "", s), "");
  EXPECT_EQ(s.disks, 0U);
  EXPECT_EQ(s.files, 0U);

  // A missing folder and a path that is a file are both reported as errors through the returned
  // text.
  EXPECT_NE(SummariseLog(dir / "missing", "", "", s), "");
  EXPECT_NE(SummariseLog(dir / "notes.txt", "", "", s), "");
}

}  // namespace
}  // namespace viduza::app
