// The dialog closer on the simulated desktop: which windows it closes and
// answers, in the operator's language, within three rounds of its thread;
// and a hung window that never holds it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/sim/host/sim_host.h"
#include "ports/dialog_closer.h"

namespace viduza::ports {
namespace {

using platform::sim::SimChildControl;
using platform::sim::SimHost;
using platform::sim::SimHostOptions;
using platform::sim::SimWindowMessage;
using platform::sim::SimWindows;

// Titles are matched whole: a window titled "Unsafe Removal" is left alone.
constexpr const char* kWarning = "Unsafe Removal of Device";
constexpr const char* kQuestion = "System setup changed";

// Adds a dialog-class window with an enabled "&Yes" button and a second button captioned `no`. The
// closer answers only when that caption is the expected No text.
void AddQuestion(SimWindows& desktop, const std::string& title, const std::string& no) {
  desktop.AddWindow(title, "#32770", {SimChildControl{"BUTTON", "&Yes", true}, SimChildControl{"BUTTON", no, true}});
}

SimHostOptions Locale(std::uint32_t lcid) {
  SimHostOptions options;
  options.lcid = lcid;
  return options;
}

// One PollOnce closes the warning and clicks No on the question, so the log holds exactly those
// two messages, in that order.
TEST(DialogCloser, ClosesTheWarningAndAnswersTheQuestionWithNo) {
  SimHost host;
  const app::MessageCatalogue messages = app::MessageCatalogue::ForUser(host.Text());
  SimWindows& desktop = host.Desktop();
  desktop.AddWindow(kWarning);
  AddQuestion(desktop, kQuestion, "No(&N)");
  desktop.AddWindow("Unsafe Removal");  // another title: left alone
  TDialogCloser closer(host.Windows(), messages);
  closer.PollOnce();
  EXPECT_EQ(desktop.CountWindows(kWarning), 0U);
  EXPECT_EQ(desktop.CountWindows(kQuestion), 0U);
  EXPECT_EQ(desktop.CountWindows("Unsafe Removal"), 1U);
  const auto log = desktop.Messages();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].kind, SimWindowMessage::Kind::Close);
  EXPECT_EQ(log[0].window, kWarning);
  EXPECT_EQ(log[1].kind, SimWindowMessage::Kind::Click);
  EXPECT_EQ(log[1].window, "No(&N)");

  // A question without the No button stays open; nothing is clicked.
  AddQuestion(desktop, kQuestion, "Cancel");
  // With only "Cancel" offered, the question stays open and the log stays at two messages.
  closer.PollOnce();
  EXPECT_EQ(desktop.CountWindows(kQuestion), 1U);
  EXPECT_EQ(desktop.Messages().size(), 2U);
}

TEST(DialogCloser, MatchesTheTitlesOfTheOperatorsLanguage) {
  SimHost host(Locale(2052));
  const app::MessageCatalogue messages = app::MessageCatalogue::ForUser(host.Text());
  SimWindows& desktop = host.Desktop();
  desktop.AddWindow(kWarning);
  desktop.AddWindow("\xE4\xB8\x8D\xE5\xAE\x89\xE5\x85\xA8\xE7\x9A\x84\xE8\xAE\xBE\xE5\xA4\x87\xE5\x88\xA0\xE9\x99\xA4");
  TDialogCloser closer(host.Windows(), messages);
  closer.PollOnce();
  // Under this locale the English-titled warning is left open while the other window is closed, so
  // only one window remains.
  EXPECT_EQ(desktop.CountWindows(kWarning), 1U);
  EXPECT_EQ(desktop.EnumerateWindows().size(), 1U);
}

TEST(DialogCloser, ItsThreadClosesBothDialogsWithinThreeRounds) {
  SimHost host;
  const app::MessageCatalogue messages = app::MessageCatalogue::ForUser(host.Text());
  TDialogCloser closer(host.Windows(), messages);
  // Start polls on a thread of its own; the windows below are added after it is already running.
  closer.Start();
  SimWindows& desktop = host.Desktop();
  desktop.AddWindow(kWarning);
  AddQuestion(desktop, kQuestion, "No(&N)");
  // Polls counts rounds. The snapshot taken before the wait bounds how many rounds closing both
  // windows took, and the 5-second deadline only keeps a failing run from hanging.
  const std::uint64_t before = closer.Polls();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!desktop.EnumerateWindows().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::uint64_t after = closer.Polls();
  EXPECT_TRUE(desktop.EnumerateWindows().empty());
  EXPECT_LE(after - before, 3U);
  closer.Stop();
  EXPECT_FALSE(closer.Running());
}

TEST(DialogCloser, AHungWindowNeitherHoldsTheThreadNorItsStop) {
  SimHost host;
  const app::MessageCatalogue messages = app::MessageCatalogue::ForUser(host.Text());
  SimWindows& desktop = host.Desktop();
  // SetHung makes sends to this window time out instead of being handled.
  desktop.SetHung(desktop.AddWindow(kWarning), true);
  TDialogCloser closer(host.Windows(), messages);
  closer.Start();
  while (closer.Polls() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  closer.Stop();
  // Every round gave up on the hung window, which is still there, untouched.
  EXPECT_EQ(desktop.CountWindows(kWarning), 1U);
  EXPECT_TRUE(desktop.Messages().empty());
  // With one hung window, every round has exactly one timed-out send, so the two counters are
  // equal.
  EXPECT_EQ(closer.TimedOutSends(), closer.Polls());
}

}  // namespace
}  // namespace viduza::ports
