// viduza-cli's commands answer --help with their options on stdout and
// status 0, and refuse an unknown option with status 2, naming the option
// and where the help is.

#include <gtest/gtest.h>

#include <string>

#include "shared/run_command.h"

namespace {

std::string Cli(const std::string& args) { return std::string("'") + VIDUZA_CLI_PATH + "' " + args; }

TEST(CliHelp, EveryCommandExplainsItsOptionsAndRefusesUnknownOnes) {
  struct Case {
    std::string command;  // with what it cannot go without
    std::string name;     // the name its errors go by
    const char* lists;    // an option or argument the help names
  };
  const Case cases[] = {
      {"produce", "produce", "--zone PERCENT[:TYPE]"},
      {"diskapi --sim-dir sim update-cdrom D: new.iso", "diskapi update-cdrom", "DRIVE ISO"},
      {"diskapi --sim-dir sim", "diskapi", "--password-file FILE"},
      {"settings", "settings", "flash-type"},
      {"settings code", "settings code", "rename"},
      {"settings flash-type add settings.dll", "settings flash-type add", "--json RECORD.json"},
      {"sim", "sim", "bad-blocks"},
      {"sim bad-blocks --sim-dir sim --disk 0", "sim bad-blocks", "--disk N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const viduza::testing::CommandRun help = viduza::testing::RunCommand(Cli(c.command + " --help"));
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find(c.lists), std::string::npos) << help.output;

    const viduza::testing::CommandRun unknown =
        viduza::testing::RunCommand(Cli(c.command + " --no-such-option"));
    EXPECT_EQ(unknown.status, 2) << unknown.output;
    EXPECT_NE(unknown.output.find("--no-such-option"), std::string::npos) << unknown.output;
    EXPECT_NE(unknown.output.find("'viduza-cli " + c.name + " --help' shows the options"),
              std::string::npos)
        << unknown.output;
  }
}

}  // namespace
