/*
 * Answers the system text queries with the locale given at construction and error texts from the
 * English table.
 */
#include "platform/host_system_text.h"

#include "platform/error_texts.h"

namespace viduza::platform {

std::string HostSystemText::SystemErrorText(std::uint32_t code) const {
  return std::string(EnglishSystemErrorText(code));
}

}  // namespace viduza::platform
