#pragma once
// viduza-cli settings flash-types | flash-type ... | codes | code ...: the
// Flash Config and Code Config pages on the command line, over the same
// models (settings/flash_config_model.h, settings/code_config_model.h).

#include <string>
#include <string_view>
#include <vector>

namespace viduza::cli {

bool IsSettingsEditCommand(std::string_view name);
// args[0] is the subcommand. Returns the exit status: 0, 1 for a refusal
// (the file is left as it was), 2 for a usage error.
int RunSettingsEdit(const std::vector<std::string>& args);
const char* SettingsEditUsage();

}  // namespace viduza::cli
