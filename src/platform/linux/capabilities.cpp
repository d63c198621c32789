/*
 * Decides whether the process holds the capabilities that disk work needs by reading its own
 * effective capability set from /proc, and builds the one message shown when either capability is
 * missing.
 */
#include "platform/linux/capabilities.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace viduza::platform::linux_host {

// Only the first line starting with CapEff: counts. After its blanks, the rest must be all hex:
// 'CapEff:\t0000000000220000' gives 0x220000 (bits 17 and 21), while any trailing text gives 0.
std::uint64_t EffectiveCapabilities(std::string_view statusText) {
  constexpr std::string_view kKey = "CapEff:";
  std::size_t at = 0;
  while (at < statusText.size()) {
    const std::size_t end = std::min(statusText.find('\n', at), statusText.size());
    std::string_view line = statusText.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
    return error == std::errc() && stop == line.data() + line.size() ? value : 0;
  }
  return 0;
}

bool HasCapability(unsigned capability) {
  // An unreadable status file yields empty text, so every capability then reads as missing.
  std::ifstream in("/proc/self/status");
  std::stringstream text;
  text << in.rdbuf();
  return (EffectiveCapabilities(text.str()) >> capability & 1u) != 0;
}

std::string MissingCapabilityMessage() {
  const bool rawio = HasCapability(kCapSysRawio);
  const bool admin = HasCapability(kCapSysAdmin);
  if (rawio && admin) return {};
  std::string missing = !rawio && !admin ? "CAP_SYS_RAWIO and CAP_SYS_ADMIN"
                        : !rawio         ? "CAP_SYS_RAWIO"
                                         : "CAP_SYS_ADMIN";
  return "working on the host's USB disks needs the " + missing +
         " capability (the disks' vendor commands need CAP_SYS_RAWIO, mounting their volumes CAP_SYS_ADMIN);\n"
         "run it as root, or grant them: setcap cap_sys_rawio,cap_sys_admin+ep PROGRAM. No disk was touched.";
}

}  // namespace viduza::platform::linux_host
