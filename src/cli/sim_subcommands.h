#pragma once
// Subcommands of "viduza-cli sim". Each cmd_sim_*.cpp registers its own with
// a static SimSubcommandRegistration; cmd_sim.cpp dispatches on them.

#include <map>
#include <string>

#include "cli/command_registry.h"

namespace viduza::cli {

std::map<std::string, CommandInfo>& SimSubcommands();

struct SimSubcommandRegistration {
  SimSubcommandRegistration(const std::string& name, CommandInfo info) {
    SimSubcommands().emplace(name, std::move(info));
  }
};

}  // namespace viduza::cli
