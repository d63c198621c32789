// viduza-cli's diagnostics on stored simulated disks: the listing after a
// production on every catalogue model against the production's report and
// the blocks "sim bad-blocks" names, with the saved tree read back; the ECC
// test against a disk whose ECC corrects fewer bits, the disk producible
// again after it; the boot-loader test's pages; and the refused arguments.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/bad_block_tree.h"
#include "settings/temp_folder.h"
#include "shared/run_command.h"

namespace viduza::diagnostics {
namespace {

// Holds the result of one CLI run. status is the exit code, or -1 if the process did not exit
// normally. report is parsed without exceptions, so a missing or broken report.json gives a
// discarded json value and no throw.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
  nlohmann::json report;
};

CliRun Cli(const viduza::testing::TempFolder& dir, const std::string& args) {
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  const auto report = dir / "report.json";
  // Removing the report first means a report left by an earlier run in the same folder is never
  // read as this run's.
  std::filesystem::remove(report);
  // The CLI path and the redirection targets are single-quoted for the shell. args is pasted in
  // unquoted, so callers quote their own paths.
  const std::string command =
      std::string("'") + VIDUZA_CLI_PATH + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  CliRun run;
  const int status = std::system(command.c_str());
  // A run that ends by a signal gets -1, which no test expects, so it fails the status check.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = viduza::testing::ReadText(out);
  run.err = viduza::testing::ReadText(err);
  run.report = nlohmann::json::parse(viduza::testing::ReadText(report), nullptr, false);
  return run;
}

// The disks live under dir/disks, so later calls with the same folder work on the disks earlier
// calls stored. The report goes to the file Cli reads, and the instant timing skips waiting.
std::string Produce(const viduza::testing::TempFolder& dir, const std::string& args) {
  return "produce --timing instant --sim-dir '" + (dir / "disks").string() + "' --report '" +
         (dir / "report.json").string() + "' " + args;
}

// The tree lines of a port of the report.
std::vector<std::string> TreeTexts(const nlohmann::json& port) {
  std::vector<std::string> lines;
  for (const nlohmann::json& line : port["tree"]) lines.push_back(line["text"].get<std::string>());
  return lines;
}

// "Chip:c  Block:b" lines under "Factory bad blocks: N" of sim bad-blocks.
std::vector<std::string> FactoryBad(const std::string& out) {
  std::vector<std::string> blocks;
  std::istringstream in(out);
  std::string line;
  bool factory = false;
  while (std::getline(in, line)) {
    // rfind(x, 0) == 0 is a starts-with test. A factory heading opens the collection and a grown
    // heading closes it.
    if (line.rfind("Factory bad blocks:", 0) == 0)
      factory = true;
    else if (line.rfind("Grown bad blocks:", 0) == 0)
      factory = false;
    else if (factory && line.rfind("Chip:", 0) == 0)
      blocks.push_back(line);
  }
  return blocks;
}

// The first run produces 12 disks and records each port's bad-block count. The second run lists
// the stored tables and saves the view to tree.txt.
TEST(DiagnosticsCli, ListingAfterAProductionMatchesItOnEveryModel) {
  viduza::testing::TempFolder dir;
  const CliRun produced = Cli(dir, Produce(dir, "--simulate 12"));
  ASSERT_EQ(produced.status, 0) << produced.out << produced.err;
  ASSERT_EQ(produced.report["ports"].size(), 12U);

  const auto treeFile = dir / "tree.txt";
  const CliRun listed =
      Cli(dir, Produce(dir, "--simulate 12 --list-bad-blocks --bad-block-view '" + treeFile.string() + "'"));
  EXPECT_EQ(listed.report["failed"], 0) << listed.out << listed.err;
  EXPECT_EQ(listed.report["job"], "list-bad-blocks");
  EXPECT_NE(listed.out.find("Bad Block View:"), std::string::npos) << listed.out;
  // Every port's tree is gathered in port order, each line marked White. The final equality holds
  // only if the saved file reads back with the same levels, texts and colour.
  std::vector<TreeLine> allLines;
  for (std::size_t i = 0; i < 12; ++i) {
    const nlohmann::json& before = produced.report["ports"][i];
    const nlohmann::json& port = listed.report["ports"][i];
    SCOPED_TRACE(port["model"].get<std::string>());
    for (const nlohmann::json& line : port["tree"]) {
      allLines.push_back({line["level"].get<int>(), line["text"].get<std::string>(), production::TextColour::White});
    }
    const std::vector<std::string> lines = TreeTexts(port);
    ASSERT_FALSE(lines.empty());
    // The listing's last line repeats the production's count for the same port. For example,
    // badBlocks 5 gives "Total Bad Blocks: 5".
    EXPECT_EQ(lines.back(), "Total Bad Blocks: " + std::to_string(before["badBlocks"].get<unsigned>()));
    EXPECT_EQ(port["resultText"], lines.back());
    EXPECT_TRUE(port["finished"].get<bool>());

    // The simulator's own record of disk i is the reference. Each factory-bad block it names must
    // appear as a tree line, while grown blocks are not required.
    const viduza::testing::CommandRun truth =
        viduza::testing::RunCommand(std::string("'") + VIDUZA_CLI_PATH + "' sim bad-blocks --sim-dir '" +
                                    (dir / "disks").string() + "' --disk " + std::to_string(i));
    ASSERT_EQ(truth.status, 0) << truth.output;
    for (const std::string& block : FactoryBad(truth.output)) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), block + "  is bad block"), lines.end()) << block;
    }
  }
  // The saved tree reads back as the same lines.
  std::string error;
  const auto back = ReadTreeFile(treeFile, &error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, allLines);
}

TEST(DiagnosticsCli, EccTestFailsBeyondTheCorrectableBitsAndTheDiskIsProducibleAfter) {
  viduza::testing::TempFolder dir;
  // The run injects a fault into disk 0 and tests byte count 2 only. The job fails, so the CLI
  // exits 1 rather than 2.
  const CliRun ecc = Cli(dir, Produce(dir, "--simulate 1 --models and-32m --ecc-test 2:2 --inject ecc-bits:0:4"));
  EXPECT_EQ(ecc.status, 1) << ecc.out << ecc.err;
  EXPECT_EQ(ecc.report["job"], "ecc-test");
  const nlohmann::json& port = ecc.report["ports"][0];
  EXPECT_FALSE(port["finished"].get<bool>());
  const std::vector<std::string> lines = TreeTexts(port);
  ASSERT_EQ(lines.size(), 3U) << ecc.report.dump(1);
  // Four flipped bits corrected in the sweep of byte count 2, the fifth not.
  EXPECT_EQ(lines[0].rfind("D->测试次数：04 Block ", 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find(" 2 Byte 测试通过"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[2].rfind("修改数据后带ECC物理读 Block ", 0), 0U) << lines[2];
  EXPECT_EQ(port["resultText"], lines[2]);

  // A plain production on the same stored disk must succeed, which shows the ECC test left the
  // disk usable.
  const CliRun again = Cli(dir, Produce(dir, "--simulate 1"));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

TEST(DiagnosticsCli, BootLoaderTestListsPagesAndEnds) {
  viduza::testing::TempFolder dir;
  const CliRun run = Cli(dir, Produce(dir, "--simulate 1 --models nor-4m --bootloader-test"));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = TreeTexts(run.report["ports"][0]);
  ASSERT_GE(lines.size(), 3U);
  // The first tree line is the drive caption. The page lines follow, starting at page 0.
  EXPECT_EQ(lines[0], "D");
  EXPECT_EQ(lines[1], "Page Address: 0  BootLoader Success");
  EXPECT_EQ(lines[2].rfind("Page Address: ", 0), 0U) << lines[2];
}

TEST(DiagnosticsCli, ArgumentsAreCheckedAndAFailedSaveIsReported) {
  viduza::testing::TempFolder dir;
  // Each argument set must be refused with exit 2 and a message on stderr. The sets are a zero
  // byte count, a minimum above the maximum, a byte count of 256, a value without a colon, two
  // jobs together, and nine injected bits.
  for (const char* args : {"--simulate 1 --ecc-test 0:3", "--simulate 1 --ecc-test 4:3",
                           "--simulate 1 --ecc-test 1:256", "--simulate 1 --ecc-test 5",
                           "--simulate 1 --list-bad-blocks --bootloader-test", "--simulate 1 --inject ecc-bits:0:9"}) {
    SCOPED_TRACE(args);
    const CliRun run = Cli(dir, Produce(dir, args));
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  // A production that finishes, whose tree cannot be saved, fails the run.
  const CliRun run =
      Cli(dir, Produce(dir, "--simulate 1 --bad-block-view '" + (dir / "no-folder" / "tree.txt").string() + "'"));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("the bad-block view was not saved"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace viduza::diagnostics
