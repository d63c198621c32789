// viduza-cli message CODE [--locale LCID]: prints the operator's text for a
// message code (or a system error code) as the catalogue gives it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "cli/cli_parse.h"
#include "cli/command_registry.h"
#include "platform/host_system_text.h"

namespace viduza::cli {
namespace {

// Builds a catalogue for the chosen locale and prints the code's text with a newline. The exit
// status is 1 only when flushing stdout fails.
int RunMessage(const std::vector<std::string>& args) {
  std::uint32_t lcid = platform::kLcidEnglishUnitedStates;
  std::uint32_t code = 0;
  CLI::App command{"Prints the text of a message or system error code.", "viduza-cli message"};
  AddNumber(command, "CODE", code, 0, 0xFFFFFFFFULL, "the code: decimal, or hexadecimal with 0x")->required();
  // Any 32-bit value passes as the locale; the help names three identifiers, and the default set
  // above is United States English.
  AddNumber(command, "--locale", lcid, 0, 0xFFFFFFFFULL, "the locale identifier: 1033 (default), 2052 or 1028")
      ->type_name("LCID");
  if (const auto status = ParseArguments(command, args)) return *status;
  // The host's system text for the same locale goes to the catalogue, which answers for system
  // error codes too.
  const platform::HostSystemText system(lcid);
  const app::MessageCatalogue catalogue(lcid, system);
  const std::string text = catalogue.GetMessageText(code);
  // fwrite writes the text's exact byte count rather than stopping at a NUL.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // The flush result decides the exit status, so a failed write to stdout yields 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const CommandRegistration kRegistration{
    "message",
    {"message CODE [--locale LCID]",
     "print the text of a message or system error code (locale 1033, 2052 or 1028)", RunMessage}};

}  // namespace
}  // namespace viduza::cli
