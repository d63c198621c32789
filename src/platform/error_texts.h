#pragma once
// The English texts that the system gives for the error codes a storage tool
// meets (Windows numbering, as the device channel reports them), each ending
// in CR LF as the system gives it.

#include <cstdint>
#include <string_view>

namespace viduza::platform {

// The text for code, or empty for a code not in the table.
std::string_view EnglishSystemErrorText(std::uint32_t code);

}  // namespace viduza::platform
