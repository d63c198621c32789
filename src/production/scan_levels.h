#pragma once
// What each item of the ScanLevel list makes the scan send: the passes in
// order (ScanBlocks level and option B, share of the progress bar), the
// pattern byte and the progress text. Option A is always 0 and the ECC level
// is always the EccOpen item.

#include <array>
#include <cstddef>
#include <cstdint>

namespace viduza::production {

struct ScanPass {
  std::uint8_t level = 0;
  std::uint8_t optionB = 0;
  int share = 100;  // percent of the bar
};

struct ScanLevelPlan {
  std::array<ScanPass, 4> passes{};
  std::size_t passCount = 1;
  // The pattern byte is this many pages, never more than the pages of a
  // block; 0 means the pattern byte is 1.
  std::uint16_t jump = 0;
  std::uint32_t message = 0;
  // Level 0: the controller reads the factory marks (the parameters carry
  // the mark's position and the good value), or the stored map is reused.
  bool markRead = false;
};

// The test scan level: the run driver adds a fill test and a second
// low-level format to it.
inline constexpr std::uint8_t kTestScanLevel = 16;

// The plan of a ScanLevel item. Item 15 has no set of its own and scans as
// item 16; items beyond 16 scan as item 8 (one full pass).
ScanLevelPlan ScanLevelPlanFor(std::uint8_t item);

// The pattern byte the plan sends for blocks of `pagesPerBlock` pages.
std::uint8_t ScanPatternByte(const ScanLevelPlan& plan, std::uint16_t pagesPerBlock);

}  // namespace viduza::production
