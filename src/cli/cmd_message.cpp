// viduza-cli message CODE [--locale LCID]: prints the operator's text for a
// message code (or a system error code) as the catalogue gives it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "cli/command_registry.h"
#include "platform/host_system_text.h"

namespace viduza::cli {
namespace {

bool ParseUint32(const std::string& text, std::uint32_t& value) {
  unsigned long long parsed = 0;
  if (!ParseUnsigned(text, parsed) || parsed > 0xFFFFFFFFULL) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

int RunMessage(const std::vector<std::string>& args) {
  std::uint32_t lcid = platform::kLcidEnglishUnitedStates;
  std::uint32_t code = 0;
  bool haveCode = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--locale") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "viduza-cli message: --locale needs a locale identifier\n");
        return 2;
      }
      const std::string& text = args[++i];
      if (!ParseUint32(text, lcid)) {
        std::fprintf(stderr, "viduza-cli message: bad locale identifier '%s'\n", text.c_str());
        return 2;
      }
    } else if (!haveCode) {
      if (!ParseUint32(arg, code)) {
        std::fprintf(stderr,
                     "viduza-cli message: bad message code '%s' (decimal, or hexadecimal with 0x, "
                     "up to 0xFFFFFFFF)\n",
                     arg.c_str());
        return 2;
      }
      haveCode = true;
    } else {
      std::fprintf(stderr, "viduza-cli message: unexpected argument '%s'\n", arg.c_str());
      return 2;
    }
  }
  if (!haveCode) {
    std::fprintf(stderr, "usage: viduza-cli message CODE [--locale LCID]\n");
    return 2;
  }
  const platform::HostSystemText system(lcid);
  const app::MessageCatalogue catalogue(lcid, system);
  const std::string text = catalogue.GetMessageText(code);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const CommandRegistration kRegistration{
    "message",
    {"message CODE [--locale LCID]",
     "print the text of a message or system error code (locale 1033, 2052 or 1028)", RunMessage}};

}  // namespace
}  // namespace viduza::cli
