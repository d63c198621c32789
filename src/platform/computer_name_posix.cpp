/*
 * Reads the host name through gethostname into a zeroed buffer; empty when the call fails.
 */
#include <unistd.h>

#include <array>

#include "platform/computer_name.h"

namespace viduza::platform {

std::string ComputerName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

}  // namespace viduza::platform
