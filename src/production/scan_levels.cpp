/*
 * Maps each ScanLevel list item to a ScanLevelPlan of up to four scan passes, a jump and a
 * progress message, and derives the pattern byte from a plan's jump. Single-pass levels are built
 * by OnePass, which gives the one pass the whole bar. Multi-pass levels are built by Passes, and
 * in every case listed their shares add up to 100.
 */
#include "production/scan_levels.h"

#include <algorithm>

#include "production/message_codes.h"

namespace viduza::production {

namespace {

ScanLevelPlan OnePass(std::uint8_t level, std::uint8_t optionB, std::uint16_t jump, std::uint32_t message) {
  ScanLevelPlan plan;
  // The single pass owns the whole bar, 100 percent.
  plan.passes[0] = {level, optionB, 100};
  plan.passCount = 1;
  plan.jump = jump;
  plan.message = message;
  return plan;
}

// N is deduced from the braced list and becomes passCount, so only the first N of the four slots
// are used.
template <std::size_t N>
ScanLevelPlan Passes(const ScanPass (&passes)[N], std::uint16_t jump = 0) {
  ScanLevelPlan plan;
  std::copy(passes, passes + N, plan.passes.begin());
  plan.passCount = N;
  plan.jump = jump;
  // Every multi-pass plan shows the low-format text.
  plan.message = kMsgLowFormating;
  return plan;
}

}  // namespace

ScanLevelPlan ScanLevelPlanFor(std::uint8_t item) {
  switch (item) {
    case 0: {
      // Option B is not chosen by this level; 0 is sent.
      ScanLevelPlan plan = OnePass(0, 0, 0, kMsgHighFormating);
      plan.markRead = true;
      return plan;
    }
    case 1:
      return OnePass(4, 0, 0, kMsgFastFormating);
    case 2:
      return OnePass(1, 1, 64, kMsgLowFormating);
    case 3:
      return OnePass(1, 1, 32, kMsgLowFormating);
    case 4:
      return OnePass(1, 1, 16, kMsgLowFormating);
    case 5:
      return OnePass(1, 1, 8, kMsgLowFormating);
    case 6:
      return OnePass(1, 1, 4, kMsgLowFormating);
    case 7:
      return OnePass(1, 1, 2, kMsgLowFormating);
    case 9:
      return Passes({ScanPass{2, 1, 50}, ScanPass{3, 1, 50}});
    case 10:
      return Passes({ScanPass{1, 1, 50}, ScanPass{1, 0, 50}});
    case 11:
      return Passes({ScanPass{1, 0, 50}, ScanPass{1, 1, 50}});
    case 12:
      return Passes({ScanPass{2, 1, 25}, ScanPass{3, 1, 25}, ScanPass{2, 0, 25}, ScanPass{3, 0, 25}});
    case 13:
      return Passes({ScanPass{2, 0, 25}, ScanPass{3, 0, 25}, ScanPass{2, 1, 25}, ScanPass{3, 1, 25}});
    case 14:
      return Passes({ScanPass{1, 1, 50}, ScanPass{2, 1, 25}, ScanPass{3, 1, 25}});
    case 15:
    case kTestScanLevel:
      // Two passes that share the bar, so that the second pass moves it on
      // from the middle rather than sitting at the end.
      return Passes({ScanPass{1, 1, 50}, ScanPass{2, 1, 50}}, 64);
    // Item 8 and every item above 16 end up here: one full pass with no jump.
    default:
      return OnePass(1, 1, 0, kMsgLowFormating);
  }
}

std::uint8_t ScanPatternByte(const ScanLevelPlan& plan, std::uint16_t pagesPerBlock) {
  // A plan with no jump always sends 1.
  if (plan.jump == 0) return 1;
  // Capped at the block's page count: jump 64 gives 32 on blocks of 32 pages and 64 on blocks of
  // 128 pages.
  return static_cast<std::uint8_t>(std::min(plan.jump, pagesPerBlock));
}

}  // namespace viduza::production
