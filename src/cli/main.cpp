/*
 * Entry point of viduza-cli. It looks the first argument up among the registered subcommands and
 * runs that command with the remaining arguments. The command's result, or any exception it
 * throws, becomes the exit status: 2 for a usage error, 1 for an exception.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_registry.h"

namespace viduza::cli {

std::map<std::string, CommandInfo>& Commands() {
  // A function-local static is built on its first call, so registrations made from other files'
  // static initialisers find the map ready, whatever order those files initialise in.
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

static void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: viduza-cli COMMAND [ARGS]\n\ncommands:\n");
  // The map keeps its keys sorted, so the commands are listed by name.
  for (const auto& [name, info] : Commands()) {
    std::fprintf(to, "  %-48s %s\n", info.usage.c_str(), info.summary.c_str());
  }
}

}  // namespace viduza::cli

int main(int argc, char** argv) {
  using namespace viduza::cli;
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  const auto it = Commands().find(name);
  if (it == Commands().end()) {
    std::fprintf(stderr, "viduza-cli: unknown command '%s'\n\n", name.c_str());
    PrintUsage(stderr);
    return 2;
  }
  try {
    return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viduza-cli %s: %s\n", name.c_str(), e.what());
    return 1;
  }
}
