/*
 * Writes trace lines to stderr when VIDUZA_HOST_TRACE is set to a non-empty value other than 0.
 */
#include "platform/linux/host_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace viduza::platform::linux_host {

bool HostTraceOn() {
  // Read once, on the first call; later changes to the environment are ignored.
  static const bool on = [] {
    const char* value = std::getenv("VIDUZA_HOST_TRACE");
    return value != nullptr && *value != 0 && std::strcmp(value, "0") != 0;
  }();
  return on;
}

void HostTrace(const std::string& line) {
  if (HostTraceOn()) std::fprintf(stderr, "host: %s\n", line.c_str());
}

}  // namespace viduza::platform::linux_host
