// Whether the process may work on the host's disks, and the refusal of a
// process that may not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/linux/capabilities.h"

namespace viduza::test {
namespace {

using platform::linux_host::EffectiveCapabilities;
using platform::linux_host::kCapSysRawio;

TEST(Capabilities, TheEffectiveSetIsReadFromTheStatusText) {
  const std::string root = "Name:\tviduza-cli\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\nCapBnd:\t0\n";
  EXPECT_EQ(EffectiveCapabilities(root), 0x1ffffffffffull);
  EXPECT_NE(EffectiveCapabilities(root) >> kCapSysRawio & 1u, 0u);
  const std::string user = "CapPrm:\t000001ffffffffff\nCapEff:\t0000000000000000\n";
  EXPECT_EQ(EffectiveCapabilities(user), 0u);
  EXPECT_EQ(EffectiveCapabilities("Name:\tx\n"), 0u);
  EXPECT_EQ(EffectiveCapabilities("CapEff:\tzz\n"), 0u);
}

// viduza-cli produce without CAP_SYS_RAWIO refuses with its message before
// it looks at any disk. The capability is dropped with setpriv, where the
// test may do that.
TEST(Capabilities, ProduceWithoutRawIoRefusesAtOnce) {
  if (std::system("setpriv --help >/dev/null 2>&1") != 0 ||
      std::system("setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setpriv cannot drop capabilities here";
  }
  const std::string command = "setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio " +
                              std::string(VIDUZA_CLI_PATH) + " produce --disks 1 --wait 0 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  const int raw = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_NE(output.find("CAP_SYS_RAWIO"), std::string::npos) << output;
  EXPECT_NE(output.find("No disk was touched"), std::string::npos) << output;
  // Said once, and nothing of a run follows.
  EXPECT_EQ(output.find("viduza-cli produce:"), output.rfind("viduza-cli produce:")) << output;
  EXPECT_EQ(output.find("recognised"), std::string::npos) << output;
}

}  // namespace
}  // namespace viduza::test
