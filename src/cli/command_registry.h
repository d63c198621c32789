#pragma once
// Subcommands of viduza-cli. A cmd_*.cpp file registers its subcommand with a
// static CommandRegistration; main() looks the first argument up here.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace viduza::cli {

// Arguments after the subcommand name. Returns the process exit status.
using CommandFunction = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
  std::string usage;    // one line, e.g. "fat-sectors N"
  std::string summary;  // what it does
  CommandFunction run;
};

std::map<std::string, CommandInfo>& Commands();

struct CommandRegistration {
  CommandRegistration(const std::string& name, CommandInfo info) {
    Commands().emplace(name, std::move(info));
  }
};

// Parses a whole decimal or 0x-prefixed hexadecimal unsigned number; false on
// anything else (empty, signs, trailing text, overflow).
bool ParseUnsigned(const std::string& text, unsigned long long& value);

}  // namespace viduza::cli
