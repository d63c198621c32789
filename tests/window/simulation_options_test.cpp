// The window's simulation options: the host controllers the disks share,
// taken within their limits and refused outside them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/simulated_station.h"

namespace viduza::window {
namespace {

TEST(SimulationOptions, HostControllersAreTakenWithinTheirLimits) {
  const struct {
    std::string value;
    std::size_t want;  // 0: refused
  } cases[] = {{"1", 1}, {"2", 2}, {"18", 18}, {"0", 0}, {"19", 0}, {"two", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SimulationOptions options;
    bool given = false;
    const std::string error =
        ParseSimulationOptions({"--simulate", "18", "--host-controllers", c.value}, options, given);
    if (c.want == 0) {
      EXPECT_NE(error.find("--host-controllers takes 1 to 18"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(options.hostControllers, c.want);
    }
  }
  SimulationOptions plain;
  bool given = false;
  EXPECT_EQ(ParseSimulationOptions({"--simulate", "3"}, plain, given), "");
  EXPECT_EQ(plain.hostControllers, 0u);
}

}  // namespace
}  // namespace viduza::window
