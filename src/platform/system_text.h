#pragma once
// What the host says about itself: the user's locale and the texts of system
// error codes (Windows numbering, which is what the device channel reports).

#include <cstdint>
#include <string>

namespace viduza::platform {

class ISystemText {
 public:
  virtual ~ISystemText() = default;
  // The user default locale identifier (1033 English, 2052 Simplified
  // Chinese, 1028 Traditional Chinese, ...).
  virtual std::uint32_t UserDefaultLcid() const = 0;
  // The system's text for an error code, in UTF-8; empty when it has none.
  virtual std::string SystemErrorText(std::uint32_t code) const = 0;
};

}  // namespace viduza::platform
