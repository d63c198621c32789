#pragma once
// The computer's own name, the default name of a station in its records.

#include <string>

namespace viduza::platform {

// "" when the system does not tell it.
std::string ComputerName();

}  // namespace viduza::platform
