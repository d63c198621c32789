#pragma once
// The desktop of the simulated host: a stack of top-level windows with their
// child controls. The host puts its system dialogs here; tests may add
// windows of their own (a file window titled with a drive letter, say).
// Every message the windows receive is kept in a log that tests read.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_timed_sends.h"
#include "platform/host_windows.h"

namespace viduza::platform::sim {

// Class names of the system's dialogs and buttons.
inline constexpr std::string_view kDialogClass = "#32770";
inline constexpr std::string_view kButtonClass = "BUTTON";

struct SimChildControl {
  std::string className{kButtonClass};
  std::string caption;
  bool closesParent = false;  // a click on it closes the window it sits in
};

// One message a window received.
struct SimWindowMessage {
  enum class Kind : std::uint8_t { Close, Click, Key, BringToTop };
  Kind kind = Kind::Close;
  std::string window;  // the title of the window (or the button's caption)
  std::uint32_t virtualKey = 0;
  KeyAction action = KeyAction::Down;
};

class SimWindows final : public IHostWindows, public IHostTimedSends {
 public:
  // Opens a top-level window on top of all others; returns its id.
  WindowId AddWindow(std::string title, std::string className = std::string(kDialogClass),
                     std::vector<SimChildControl> children = {});
  // The messages received so far, oldest first.
  std::vector<SimWindowMessage> Messages() const;
  // How many top-level windows carry this title.
  std::size_t CountWindows(std::string_view title) const;
  // A hung window (and its controls) answers no timed send: the sender
  // waits out its time limit. Untimed sends are still taken.
  void SetHung(WindowId window, bool hung);

  WindowId FindTopLevelWindow(std::string_view title) const override;
  WindowId FindChildWindow(WindowId parent, std::string_view className, std::string_view caption) const override;
  bool CloseWindow(WindowId window) override;
  bool ClickButton(WindowId window) override;
  SendOutcome CloseWindowWithin(WindowId window, std::chrono::milliseconds timeout) override;
  SendOutcome ClickButtonWithin(WindowId window, std::chrono::milliseconds timeout) override;
  std::vector<WindowId> EnumerateWindows() const override;
  std::string WindowTitle(WindowId window) const override;
  bool BringWindowToTop(WindowId window) override;
  bool PostKey(WindowId window, std::uint32_t virtualKey, KeyAction action) override;

 private:
  struct Child {
    WindowId id = kNoWindow;
    SimChildControl control;
  };
  struct Window {
    WindowId id = kNoWindow;
    std::string title;
    std::string className;
    std::vector<Child> children;
    bool hung = false;
  };
  // Done when the window exists and answers, otherwise why not; a hung
  // window costs the caller its time limit.
  SendOutcome Reach(WindowId window, std::chrono::milliseconds timeout) const;
  // Index of the top-level window, or -1; with the child's index for a child.
  bool Locate(WindowId id, std::size_t& window, std::size_t& child) const;

  mutable std::mutex mutex_;
  WindowId nextId_ = 0x10010;
  std::vector<Window> windows_;  // topmost last
  std::vector<SimWindowMessage> messages_;
};

}  // namespace viduza::platform::sim
