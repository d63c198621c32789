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
    const char* command;
    const char* lists;  // an option or argument the help names
  };
  const Case cases[] = {
      {"produce", "--zone PERCENT[:TYPE]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const viduza::testing::CommandRun help = viduza::testing::RunCommand(Cli(std::string(c.command) + " --help"));
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find(c.lists), std::string::npos) << help.output;

    const viduza::testing::CommandRun unknown =
        viduza::testing::RunCommand(Cli(std::string(c.command) + " --no-such-option"));
    EXPECT_EQ(unknown.status, 2) << unknown.output;
    EXPECT_NE(unknown.output.find("--no-such-option"), std::string::npos) << unknown.output;
    EXPECT_NE(unknown.output.find("'viduza-cli " + std::string(c.command) + " --help' shows the options"),
              std::string::npos)
        << unknown.output;
  }
}

}  // namespace
