// viduza-cli sim SUBCOMMAND ...: the simulated disks and host.

#include "cli/cli_parse.h"
#include "cli/sim_subcommands.h"

namespace viduza::cli {

std::map<std::string, CommandInfo>& SimSubcommands() {
  static std::map<std::string, CommandInfo> subcommands;
  return subcommands;
}

namespace {

int Run(const std::vector<std::string>& args) {
  CLI::App command{"The simulated disks.", "viduza-cli sim"};
  command.require_subcommand(0, 1);
  for (const auto& [name, info] : SimSubcommands()) {
    // Each subcommand parses its own words, its --help among them.
    command.add_subcommand(name, info.summary)->prefix_command()->set_help_flag();
  }
  command.final_callback([&] {
    if (command.get_subcommands().empty()) throw CLI::RequiredError::Subcommand(1);
  });
  // "sim help" is the help, as it has been.
  if (const auto status = ParseArguments(
          command, args == std::vector<std::string>{"help"} ? std::vector<std::string>{"--help"} : args)) {
    return *status;
  }
  const CLI::App* chosen = command.get_subcommands().front();
  return SimSubcommands().at(chosen->get_name()).run(chosen->remaining());
}

const CommandRegistration kRegistration("sim", {"sim SUBCOMMAND [ARGS]", "simulated disks (sim --help lists them)", Run});

}  // namespace
}  // namespace viduza::cli
