/*
 * Runs a background thread that keeps looking for two system dialogs by their catalogue titles: it
 * closes the unsafe-removal warning and clicks No on the setup-changed question. Start and Stop
 * bound the thread's life, and the destructor stops it. When the window host also offers timed
 * sends, each close or click waits at most kSendTimeout and timeouts are counted.
 */
#include "ports/dialog_closer.h"

namespace viduza::ports {

TDialogCloser::TDialogCloser(platform::IHostWindows& windows, const app::MessageCatalogue& messages)
    : windows_(windows),
      timedSends_(dynamic_cast<platform::IHostTimedSends*>(&windows)),
      unsafeRemovalTitle_(messages.GetMessageText(kMsgUnsafeRemovalTitle)),
      setupChangedTitle_(messages.GetMessageText(kMsgSetupChangedTitle)),
      noCaption_(messages.GetMessageText(kMsgNoButtonCaption)) {}

TDialogCloser::~TDialogCloser() { Stop(); }

void TDialogCloser::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TDialogCloser::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void TDialogCloser::PollOnce() {
  using platform::kNoWindow;
  if (const platform::WindowId warning = windows_.FindTopLevelWindow(unsafeRemovalTitle_); warning != kNoWindow) {
    Close(warning);
  }
  if (const platform::WindowId question = windows_.FindTopLevelWindow(setupChangedTitle_); question != kNoWindow) {
    const platform::WindowId no = windows_.FindChildWindow(question, "BUTTON", noCaption_);
    if (no != kNoWindow) Click(no);
  }
  polls_.fetch_add(1);
}

void TDialogCloser::Close(platform::WindowId window) {
  if (timedSends_ == nullptr) {
    windows_.CloseWindow(window);
  } else if (timedSends_->CloseWindowWithin(window, kSendTimeout) == platform::SendOutcome::TimedOut) {
    timedOut_.fetch_add(1);
  }
}

void TDialogCloser::Click(platform::WindowId button) {
  if (timedSends_ == nullptr) {
    windows_.ClickButton(button);
  } else if (timedSends_->ClickButtonWithin(button, kSendTimeout) == platform::SendOutcome::TimedOut) {
    timedOut_.fetch_add(1);
  }
}

void TDialogCloser::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    PollOnce();
    std::unique_lock lock(mutex_);
    // The predicate never holds, so each wait lasts kPollInterval unless a stop request ends it
    // early.
    wake_.wait_for(lock, stop, kPollInterval, [] { return false; });
  }
}

}  // namespace viduza::ports
