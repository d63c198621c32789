#pragma once
// The dialog closer: a background thread that, five times a second for as
// long as the tool runs, closes the system's "Unsafe Removal of Device"
// warning and answers its "System setup changed" question with No. Both
// dialogs pile up while disks are plugged and pulled and change their
// identity during production. The titles and the button caption are the
// catalogue's texts in the operator's language (codes 0x8001, 0x8006,
// 0x8007).
//
// Where the desktop offers timed sends, every message goes out with a time
// limit, and the thread waits for its next round on a condition it can be
// woken from, so a hung window never holds the thread and Stop returns
// within one time limit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/messages/message_catalogue.h"
#include "platform/host_timed_sends.h"
#include "platform/host_windows.h"

namespace viduza::ports {

inline constexpr std::uint32_t kMsgUnsafeRemovalTitle = 0x8001;
inline constexpr std::uint32_t kMsgSetupChangedTitle = 0x8006;
inline constexpr std::uint32_t kMsgNoButtonCaption = 0x8007;

class TDialogCloser {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{200};
  static constexpr std::chrono::milliseconds kSendTimeout{100};

  // `windows` and `messages` must outlive the closer.
  TDialogCloser(platform::IHostWindows& windows, const app::MessageCatalogue& messages);
  ~TDialogCloser();
  TDialogCloser(const TDialogCloser&) = delete;
  TDialogCloser& operator=(const TDialogCloser&) = delete;

  // Starts the thread (KillWinThreadExecute); a second call does nothing.
  void Start();
  // Asks the thread to end and waits for it.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // One round: closes the warning, answers the question. The thread runs
  // this every 200 ms; tests may run it themselves.
  void PollOnce();
  // Rounds done so far.
  std::uint64_t Polls() const { return polls_.load(); }
  // Messages given up because a window did not answer in time.
  std::uint64_t TimedOutSends() const { return timedOut_.load(); }

 private:
  void Run(std::stop_token stop);
  void Close(platform::WindowId window);
  void Click(platform::WindowId button);

  platform::IHostWindows& windows_;
  platform::IHostTimedSends* const timedSends_;  // null: the desktop has none
  const std::string unsafeRemovalTitle_;
  const std::string setupChangedTitle_;
  const std::string noCaption_;
  std::atomic<std::uint64_t> polls_{0};
  std::atomic<std::uint64_t> timedOut_{0};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace viduza::ports
