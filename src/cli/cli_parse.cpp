/*
 * Adds CLI11 option helpers that share one strict unsigned number parser, and ParseArguments runs
 * a subcommand's parse while turning help and errors into exit statuses. NumberIn wraps
 * ParseUnsigned as a range validator. AddEach and AddEachFlag make CLI11 call back at each
 * occurrence. ParseArguments prints the help or an error named after the subcommand chain.
 */
#include "cli/cli_parse.h"

#include <algorithm>
#include <cstdio>

namespace viduza::cli {

// Accepts only unsigned decimal, or hexadecimal after 0x or 0X, with no sign, spaces or suffix. On
// refusal `value` is left untouched.
bool ParseUnsigned(const std::string& text, unsigned long long& value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t pos = 0;
  // A bare "0x" is not treated as hexadecimal. It then fails as decimal on the 'x'.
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
    // This refuses any digit that would push result*b+digit above the largest unsigned long long.
    // For example, "18446744073709551616" fails on its last digit.
    if (result > (~0ULL - digit) / b) return false;
    result = result * b + digit;
  }
  value = result;
  return true;
}

CLI::Validator NumberIn(unsigned long long min, unsigned long long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        unsigned long long value = 0;
        // An empty string tells CLI11 the value is accepted.
        if (ParseUnsigned(text, value) && value >= min && value <= max) return {};
        return "takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" + text + "'";
      },
      "", "NumberIn");
}

CLI::Option* AddEach(CLI::App& app, const std::string& name, std::function<std::string(const std::string&)> take,
                     const std::string& description) {
  return app
      .add_option_function<std::string>(
          name,
          [name, take = std::move(take)](const std::string& value) {
            // A non-empty reason is thrown as a ValidationError that carries the option's name.
            if (std::string why = take(value); !why.empty()) throw CLI::ValidationError(name, why);
          },
          description)
      ->trigger_on_parse();
}

CLI::Option* AddEachFlag(CLI::App& app, const std::string& name, std::function<void()> take,
                         const std::string& description) {
  return app.add_flag_callback(name, std::move(take), description)->trigger_on_parse();
}

std::optional<int> ParseArguments(CLI::App& app, const std::vector<std::string>& args) {
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    // The error, named after the deepest subcommand reached.
    const CLI::App* at = &app;
    std::string name = app.get_name();
    // Follows the first selected subcommand at each level. For example, "viduza-cli diskapi" plus
    // a selected "map" reports the error as "viduza-cli diskapi map".
    while (!at->get_subcommands().empty()) {
      at = at->get_subcommands().front();
      name += " " + at->get_name();
    }
    std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
      // CLI11 names the words left over last first; they are named here in
      // the order they were given.
      const std::vector<std::string> left = app.remaining(true);
      // remaining(true) also collects the words left over in subcommands.
      what = left.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
      for (const std::string& word : left) what += " " + word;
    }
    std::fprintf(stderr, "%s: %s\n'%s --help' shows the options\n", name.c_str(), what.c_str(), name.c_str());
    // Status 2 marks a command-line error, set apart from the commands' own failures.
    return 2;
  }
  return std::nullopt;
}

}  // namespace viduza::cli
