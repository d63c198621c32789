#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_registry.h"

namespace viduza::cli {

std::map<std::string, CommandInfo>& Commands() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

bool ParseUnsigned(const std::string& text, unsigned long long& value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t pos = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  unsigned long long result = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    const auto b = static_cast<unsigned long long>(base);
    if (result > (~0ULL - digit) / b) return false;
    result = result * b + digit;
  }
  value = result;
  return true;
}

static void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: viduza-cli COMMAND [ARGS]\n\ncommands:\n");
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
