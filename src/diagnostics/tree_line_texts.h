#pragma once
// The texts the diagnostic jobs write into the bad-block view tree. Numbers
// are decimal without padding.

#include <cstdint>
#include <string>

namespace viduza::diagnostics {

inline std::string BadBlockLine(std::uint32_t chip, std::uint32_t block) {
  return "Chip:" + std::to_string(chip) + "  Block:" + std::to_string(block) + "  is bad block";
}

inline std::string TotalBadBlocksLine(std::uint32_t count) { return "Total Bad Blocks: " + std::to_string(count); }

inline std::string BootLoaderLine(std::uint32_t page, bool success) {
  return "Page Address: " + std::to_string(page) + (success ? "  BootLoader Success" : "  BootLoader Failed");
}

}  // namespace viduza::diagnostics
