#pragma once
// The subcommands' option parsing, through CLI11: a subcommand describes
// its options and arguments on a CLI::App and hands its words to
// ParseArguments, so that help, unknown options and missing or malformed
// values are answered alike by every subcommand.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command_registry.h"

namespace viduza::cli {

// Parses `args` (the words after the subcommand's name) with `app`, whose
// name is "viduza-cli COMMAND". nullopt: the command goes on. Otherwise the
// exit status: 0 after the help on stdout (--help, -h), 2 after the error
// ("viduza-cli COMMAND: what is wrong") and where to find the help on stderr.
std::optional<int> ParseArguments(CLI::App& app, const std::vector<std::string>& args);

// The check of a whole number in the forms ParseUnsigned takes (decimal, or
// hexadecimal after 0x) from `min` to `max`.
CLI::Validator NumberIn(unsigned long long min, unsigned long long max);

// An option taken at once each time it is given, so that options whose
// order matters keep the command line's order and a repeated one counts every
// time: `take` stores the value, or returns why it is refused.
CLI::Option* AddEach(CLI::App& app, const std::string& name, std::function<std::string(const std::string&)> take,
                     const std::string& description);

// A flag taken at once each time it is given, in order with those options.
CLI::Option* AddEachFlag(CLI::App& app, const std::string& name, std::function<void()> take,
                         const std::string& description);

// An option or positional argument holding such a number, stored into
// `value` once it has been checked.
template <typename Number>
CLI::Option* AddNumber(CLI::App& app, const std::string& name, Number& value, unsigned long long min,
                       unsigned long long max, const std::string& description);

template <typename Number>
CLI::Option* AddNumber(CLI::App& app, const std::string& name, Number& value, unsigned long long min,
                       unsigned long long max, const std::string& description) {
  return app
      .add_option_function<std::string>(
          name,
          [&value](const std::string& text) {
            unsigned long long number = 0;
            ParseUnsigned(text, number);
            value = static_cast<Number>(number);
          },
          description)
      ->type_name("N")
      ->check(NumberIn(min, max));
}

}  // namespace viduza::cli
