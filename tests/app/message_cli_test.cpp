// viduza-cli message: the text as the catalogue gives it, and clear failures
// for malformed input.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CliRun {
  // Stays -1 when the shell could not be started or the program did not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Each embedded single quote becomes '\'' (close the quote, an escaped quote, reopen), so the
// shell passes every argument literally.
std::string Quoted(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Stdout comes through the pipe and stderr goes to a file, so the two can be checked separately.
CliRun RunCli(const std::vector<std::string>& args) {
  // One file per test process: CTest runs the test cases in parallel.
  const std::string errPath = ::testing::TempDir() + "viduza_message_cli_stderr_" +
                              std::to_string(::getpid());
  std::string command = Quoted(VIDUZA_CLI_PATH) + " message";
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " 2>" + Quoted(errPath);
  CliRun run;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int raw = pclose(pipe);
  // WEXITSTATUS is meaningful only after a normal exit; a death by signal reports -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(errPath, std::ios::binary);
  std::ostringstream text;
  text << err.rdbuf();
  run.err = text.str();
  return run;
}

// A code may be decimal (32790 is 0x8016) or hex with "0x" or "0X", and --locale may come before
// or after it, in hex too (0x804 is 2052). An unknown code or 0 still succeeds and prints just a
// newline. A system text keeps its own CRLF before that newline.
TEST(MessageCli, PrintsTheCatalogueTextAndANewline) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {{"0x8016"}, "Finished. Total blocks %d  Bad blocks %d  Size: %d MB\n"},
      {{"32790"}, "Finished. Total blocks %d  Bad blocks %d  Size: %d MB\n"},
      {{"0X8207", "--locale", "1033"}, "Error while erasing flash \n"},
      {{"0x8003", "--locale", "2052"}, "错误\n"},
      {{"--locale", "1028", "0x8003"}, "錯誤\n"},
      {{"0x8003", "--locale", "0x804"}, "错误\n"},
      {{"0x8010", "--locale", "1031"}, "Scaning......Total: %d  Bad: %d  ...Progress: $p%...\n"},
      {{"0x801D"}, "Detecting\xEF\xBC\x8Cplesae wait...\n"},
      {{"2"}, "The system cannot find the file specified.\r\n\n"},
      {{"0"}, "\n"},
      {{"0x8005"}, "\n"},
      {{"0xFFFFFFFF", "--locale", "2052"}, "\n"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 0) << c.args[0] << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, "") << c.args[0];
  }
}

TEST(MessageCli, RejectsMalformedInput) {
  // Cases: no code, an empty code, bad hex, a negative code, a suffix, a code over 32 bits, a
  // second code, --locale without a value, a non-numeric, negative or over-32-bit locale, and an
  // unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"0x80zz"},
      {"-1"},
      {"8016h"},
      {"0x100000000"},
      {"0x8016", "0x8017"},
      {"0x8016", "--locale"},
      {"0x8016", "--locale", "chinese"},
      {"0x8016", "--locale", "-2052"},
      {"0x8016", "--locale", "4294967296"},
      {"0x8016", "--lang", "2052"},
  };
  for (const auto& args : cases) {
    const CliRun run = RunCli(args);
    std::string shown;
    // Brackets make an empty argument visible in the failure message.
    for (const std::string& arg : args) shown += "[" + arg + "]";
    EXPECT_NE(run.status, 0) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_NE(run.err, "") << shown;
  }
}

}  // namespace
