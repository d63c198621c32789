#pragma once
// Catalogue codes the production phases report.

#include <cstdint>

namespace viduza::production {

// "Error while downloading rom code": a configuration table or ROM code
// download failed.
inline constexpr std::uint32_t kMsgDownloadFailed = 0x8221;

}  // namespace viduza::production
