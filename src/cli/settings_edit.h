#pragma once
// viduza-cli settings flash-types | flash-type ... | codes | code ...: the
// Flash Config and Code Config pages on the command line, over the same
// models (settings/flash_config_model.h, settings/code_config_model.h).

#include <functional>

#include <CLI/CLI.hpp>

namespace viduza::cli {

// Adds the editors to the settings command. The one the command line
// chooses sets `run`, which returns the exit status: 0, 1 for a refusal
// (the file is left as it was).
void AddSettingsEditCommands(CLI::App& settings, std::function<int()>& run);

}  // namespace viduza::cli
