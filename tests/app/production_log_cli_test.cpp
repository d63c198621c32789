// The production log of viduza-cli produce, read back by viduza-cli log
// summary: 18 disks with injected failures leave 18 records that say what
// the JSON report says, a record torn by a crash is left out without
// touching the ones before it, and the summary's yield is that of the run.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/temp_folder.h"

namespace viduza::app {
namespace {

using viduza::testing::ReadText;
using viduza::testing::TempFolder;

struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
};

CliRun Cli(const TempFolder& dir, const std::string& args) {
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  const std::string command =
      "'" + std::string(VIDUZA_CLI_PATH) + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

// Every record of the folder's day files, by port; a line that is no JSON
// object fails the test.
std::map<int, nlohmann::json> RecordsByPort(const std::filesystem::path& folder, std::size_t& count) {
  std::map<int, nlohmann::json> records;
  count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string text = ReadText(entry.path());
    EXPECT_EQ(text.back(), '\n') << entry.path();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const nlohmann::json record = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      EXPECT_TRUE(record.is_object()) << text.substr(start, end - start);
      if (record.is_object()) records[record["port"].get<int>()] = record;
      ++count;
      start = end == std::string::npos ? text.size() : end + 1;
    }
  }
  return records;
}

std::string YieldLine(std::size_t disks, std::size_t finished) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%zu disks: %zu finished, %zu failed, yield %.1f%%", disks, finished,
                disks - finished, 100.0 * static_cast<double>(finished) / static_cast<double>(disks));
  return buf;
}

TEST(ProductionLogCli, EighteenDisksWithFailuresLoggedAsReportedAndATornRecordLeftOut) {
  TempFolder dir;
  const std::filesystem::path logs = dir / "logs";
  // Four small models keep the run short, with several disks of each flash
  // type; the injected failures end in three different results.
  const CliRun run = Cli(dir, "produce --simulate 18 --timing instant --models nor-4m,and-32m,nand-64m-sp,nand16-128m"
                              " --inject bad-blocks:3 --inject unplug:7:300 --inject unplug:12:20 --inject bad-blocks:14"
                              " --log-dir '" + logs.string() + "' --report '" + (dir / "report.json").string() + "'");
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("production log: 18 records in " + logs.string()), std::string::npos) << run.out;
  const nlohmann::json report = nlohmann::json::parse(ReadText(dir / "report.json"));
  ASSERT_EQ(report["ports"].size(), 18U);
  const std::size_t finished = report["finished"].get<std::size_t>();
  ASSERT_EQ(finished, 14U) << "every injected failure fails its disk";

  std::size_t count = 0;
  const std::map<int, nlohmann::json> records = RecordsByPort(logs, count);
  EXPECT_EQ(count, 18U);
  ASSERT_EQ(records.size(), 18U);
  std::map<std::string, std::size_t> failures;  // by result code
  for (const nlohmann::json& port : report["ports"]) {
    SCOPED_TRACE(port.dump());
    ASSERT_TRUE(port["ran"].get<bool>());
    ASSERT_EQ(records.count(port["port"].get<int>()), 1U);
    const nlohmann::json& record = records.at(port["port"].get<int>());
    for (const char* key : {"drive", "serial", "flashType", "chips", "totalBlocks", "badBlocks", "zoneSectors",
                            "privateZoneSectors", "result", "resultCode", "resultText"}) {
      EXPECT_EQ(record[key], port[key]) << key;
    }
    EXPECT_FALSE(record["station"].get<std::string>().empty());
    EXPECT_EQ(record["time"].get<std::string>().size(), 19U);
    if (!port["finished"].get<bool>()) ++failures[port["resultCode"].get<std::string>()];
  }

  // The summary's yield is the run's, with a line per failure code.
  CliRun summary = Cli(dir, "log summary '" + logs.string() + "'");
  EXPECT_EQ(summary.status, 0) << summary.out << summary.err;
  EXPECT_NE(summary.out.find(YieldLine(18, finished)), std::string::npos) << summary.out;
  EXPECT_EQ(failures.size(), 3U);
  for (const auto& [code, disks] : failures) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-8s %6zu  ", code.c_str(), disks);
    EXPECT_NE(summary.out.find(line), std::string::npos) << code << "\n" << summary.out;
  }

  // A crash in the middle of the last record: the record is torn, and only
  // that one is left out.
  std::filesystem::path day;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) day = entry.path();
  std::string text = ReadText(day);
  const std::size_t lastStart = text.rfind('\n', text.size() - 2) + 1;
  const nlohmann::json torn = nlohmann::json::parse(text.substr(lastStart));
  std::filesystem::resize_file(day, lastStart + (text.size() - lastStart) / 2);
  const std::size_t left = finished - (torn["result"] == 0 ? 1 : 0);
  summary = Cli(dir, "log summary '" + logs.string() + "'");
  EXPECT_EQ(summary.status, 0) << summary.out << summary.err;
  EXPECT_NE(summary.out.find(YieldLine(17, left)), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("1 torn last line(s) left out"), std::string::npos) << summary.out;
  EXPECT_EQ(summary.err, "");

  // The next run's record starts a line of its own: the torn one is now an
  // earlier line that is no record, named and left out, and the records on
  // either side of it count.
  const CliRun next = Cli(dir, "produce --simulate 1 --models nor-4m --timing instant --log-dir '" + logs.string() + "'");
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  summary = Cli(dir, "log summary '" + logs.string() + "'");
  EXPECT_EQ(summary.status, 1) << summary.out << summary.err;
  EXPECT_NE(summary.out.find(YieldLine(18, left + 1)), std::string::npos) << summary.out;
  EXPECT_NE(summary.err.find(day.filename().string() + " line 18 is no record"), std::string::npos) << summary.err;
}

// A log that cannot be written is said in a line of its own; the run's
// result and report stand.
TEST(ProductionLogCli, UnwritableLogIsSaidAndTheRunStands) {
  TempFolder dir;
  viduza::testing::WriteText(dir / "plain", "text");
  const CliRun run = Cli(dir, "produce --simulate 2 --timing instant --log-dir '" + (dir / "plain").string() +
                                  "' --report '" + (dir / "report.json").string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 of 2 disks finished"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("production log: 0 records"), std::string::npos) << run.out;
  for (const char* drive : {"D", "E"}) {
    EXPECT_NE(run.err.find(std::string(drive) + ": production log not written: cannot make the folder"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(nlohmann::json::parse(ReadText(dir / "report.json"))["finished"], 2);
}

TEST(ProductionLogCli, SummaryArgumentsAreChecked) {
  TempFolder dir;
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"log", 2, "A subcommand is required"},
      {"log tally " + dir.Path().string(), 2, "A subcommand is required"},
      {"log summary", 2, "FOLDER is required"},
      {"log summary " + dir.Path().string() + " --from 2026-02-30", 2, "--from: takes a date YYYY-MM-DD"},
      {"log summary " + dir.Path().string() + " --to", 2, "--to"},
      {"log summary " + dir.Path().string() + " --from 2026-12-14 --to 2026-12-13", 2, "is after --to"},
      {"log summary " + dir.Path().string() + " --since 2026-12-14", 2, "--since"},
      {"log summary " + (dir / "missing").string(), 1, "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  const CliRun empty = Cli(dir, "log summary " + dir.Path().string() + " --from 2026-12-01 --to 2026-12-31");
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find("0 day files, 0 disks: 0 finished, 0 failed\n"), std::string::npos) << empty.out;
}

}  // namespace
}  // namespace viduza::app
