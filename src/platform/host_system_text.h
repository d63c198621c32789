#pragma once
// The system texts of this host: a locale identifier chosen by whoever makes
// it (the command line or a test) and the English system error texts.

#include <cstdint>
#include <string>

#include "platform/system_text.h"

namespace viduza::platform {

inline constexpr std::uint32_t kLcidEnglishUnitedStates = 1033;

class HostSystemText final : public ISystemText {
 public:
  explicit HostSystemText(std::uint32_t lcid = kLcidEnglishUnitedStates) : lcid_(lcid) {}

  std::uint32_t UserDefaultLcid() const override { return lcid_; }
  std::string SystemErrorText(std::uint32_t code) const override;

 private:
  std::uint32_t lcid_;
};

}  // namespace viduza::platform
