// viduza-cli sim SUBCOMMAND ...: the simulated disks and host.

#include <cstdio>

#include "cli/sim_subcommands.h"

namespace viduza::cli {

std::map<std::string, CommandInfo>& SimSubcommands() {
  static std::map<std::string, CommandInfo> subcommands;
  return subcommands;
}

namespace {

void PrintSimUsage(std::FILE* to) {
  std::fprintf(to, "usage: viduza-cli sim SUBCOMMAND [ARGS]\n\nsubcommands:\n");
  for (const auto& [name, info] : SimSubcommands()) {
    std::fprintf(to, "  sim %-44s %s\n", info.usage.c_str(), info.summary.c_str());
  }
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintSimUsage(stderr);
    return 2;
  }
  if (args[0] == "help" || args[0] == "--help") {
    PrintSimUsage(stdout);
    return 0;
  }
  const auto it = SimSubcommands().find(args[0]);
  if (it == SimSubcommands().end()) {
    std::fprintf(stderr, "viduza-cli sim: unknown subcommand '%s'\n\n", args[0].c_str());
    PrintSimUsage(stderr);
    return 2;
  }
  return it->second.run({args.begin() + 1, args.end()});
}

const CommandRegistration kRegistration("sim", {"sim SUBCOMMAND [ARGS]", "simulated disks (sim help lists them)", Run});

}  // namespace
}  // namespace viduza::cli
