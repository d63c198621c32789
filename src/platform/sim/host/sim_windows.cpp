/*
 * Models the desktop as a list of top-level windows, each with its child controls, all guarded by
 * one mutex. Windows and controls take ids from one counter, so an id names exactly one of them,
 * and Locate turns it into a window index plus a control index. Each close, click, bring-to-top or
 * key action on a found window or control is appended to a message log that Messages returns as a
 * copy. The back of the list is the top: searches and enumeration walk it from the back, and
 * BringWindowToTop moves a window there. A window marked hung makes the Within calls sleep for the
 * full timeout and report TimedOut.
 */
#include "platform/sim/host/sim_windows.h"

#include <algorithm>
#include <thread>

#include "platform/host_path.h"

namespace viduza::platform::sim {
namespace {
// Marks that Locate found a top-level window itself rather than one of its controls.
constexpr std::size_t kNotChild = static_cast<std::size_t>(-1);
}

// The window takes the next id and then each control takes one in turn. For example, with nextId_
// at 7 and two controls, the window gets 7 and the controls 8 and 9.
WindowId SimWindows::AddWindow(std::string title, std::string className, std::vector<SimChildControl> children) {
  std::lock_guard lock(mutex_);
  Window window;
  window.id = nextId_++;
  window.title = std::move(title);
  window.className = std::move(className);
  for (SimChildControl& control : children) window.children.push_back(Child{nextId_++, std::move(control)});
  const WindowId id = window.id;
  windows_.push_back(std::move(window));
  return id;
}

std::vector<SimWindowMessage> SimWindows::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t SimWindows::CountWindows(std::string_view title) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.title == title; }));
}

// The caller must hold mutex_. The first window whose own id or one of whose controls' ids matches
// wins, and kNoWindow never matches.
bool SimWindows::Locate(WindowId id, std::size_t& window, std::size_t& child) const {
  if (id == kNoWindow) return false;
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    if (windows_[w].id == id) {
      window = w;
      child = kNotChild;
      return true;
    }
    for (std::size_t c = 0; c < windows_[w].children.size(); ++c) {
      if (windows_[w].children[c].id == id) {
        window = w;
        child = c;
        return true;
      }
    }
  }
  return false;
}

WindowId SimWindows::FindTopLevelWindow(std::string_view title) const {
  std::lock_guard lock(mutex_);
  // Searches from the top, so that among windows with the same title the topmost one (the last
  // added or last brought to top) is returned.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->title == title) return it->id;
  }
  return kNoWindow;
}

WindowId SimWindows::FindChildWindow(WindowId parent, std::string_view className, std::string_view caption) const {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  // The parent must be a top-level window; passing a control's id finds nothing.
  if (!Locate(parent, w, c) || c != kNotChild) return kNoWindow;
  for (const Child& child : windows_[w].children) {
    // Window classes are matched without regard to case, captions exactly.
    if (EqualsNoCase(child.control.className, className) && child.control.caption == caption) return child.id;
  }
  return kNoWindow;
}

bool SimWindows::CloseWindow(WindowId window) {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  if (!Locate(window, w, c)) return false;
  // The close is still logged, under the control's caption, and reported as done.
  if (c != kNotChild) {
    // A control ignores the close command.
    messages_.push_back({SimWindowMessage::Kind::Close, windows_[w].children[c].control.caption, 0, KeyAction::Down});
    return true;
  }
  messages_.push_back({SimWindowMessage::Kind::Close, windows_[w].title, 0, KeyAction::Down});
  // Erasing the window drops its controls too, so their ids no longer resolve.
  windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(w));
  return true;
}

bool SimWindows::ClickButton(WindowId window) {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  if (!Locate(window, w, c)) return false;
  // Clicking a top-level window only logs the click under its title.
  if (c == kNotChild) {
    messages_.push_back({SimWindowMessage::Kind::Click, windows_[w].title, 0, KeyAction::Down});
    return true;
  }
  messages_.push_back({SimWindowMessage::Kind::Click, windows_[w].children[c].control.caption, 0, KeyAction::Down});
  // The click is logged before the window goes. A control marked closesParent then removes its
  // whole window along with every sibling control.
  if (windows_[w].children[c].control.closesParent) windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(w));
  return true;
}

void SimWindows::SetHung(WindowId window, bool hung) {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  // A control's id marks its parent window as hung; an unknown id is ignored.
  if (Locate(window, w, c)) windows_[w].hung = hung;
}

// The hung flag is read under the lock, and the lock is released before sleeping, so other threads
// can use the desktop during the wait. For example, a hung window with a 500 ms timeout returns
// TimedOut after 500 ms and is left untouched.
SendOutcome SimWindows::Reach(WindowId window, std::chrono::milliseconds timeout) const {
  bool hung = false;
  {
    std::lock_guard lock(mutex_);
    std::size_t w = 0, c = 0;
    if (!Locate(window, w, c)) return SendOutcome::NoWindow;
    hung = windows_[w].hung;
  }
  if (!hung) return SendOutcome::Done;
  std::this_thread::sleep_for(timeout);
  return SendOutcome::TimedOut;
}

SendOutcome SimWindows::CloseWindowWithin(WindowId window, std::chrono::milliseconds timeout) {
  const SendOutcome outcome = Reach(window, timeout);
  if (outcome != SendOutcome::Done) return outcome;
  // The lock was released after Reach, so the window may be gone by now, which reports NoWindow.
  return CloseWindow(window) ? SendOutcome::Done : SendOutcome::NoWindow;
}

SendOutcome SimWindows::ClickButtonWithin(WindowId window, std::chrono::milliseconds timeout) {
  const SendOutcome outcome = Reach(window, timeout);
  if (outcome != SendOutcome::Done) return outcome;
  return ClickButton(window) ? SendOutcome::Done : SendOutcome::NoWindow;
}

std::vector<WindowId> SimWindows::EnumerateWindows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowId> ids;
  // Listed from the top of the stack down.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) ids.push_back(it->id);
  return ids;
}

std::string SimWindows::WindowTitle(WindowId window) const {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  if (!Locate(window, w, c)) return {};
  // Returns an empty string for an unknown id, and a control's caption for a control id.
  return c == kNotChild ? windows_[w].title : windows_[w].children[c].control.caption;
}

bool SimWindows::BringWindowToTop(WindowId window) {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  if (!Locate(window, w, c)) return false;
  // A control's id logs and raises its parent window. The rotate moves that window to the back of
  // the list and keeps the others in their order.
  messages_.push_back({SimWindowMessage::Kind::BringToTop, windows_[w].title, 0, KeyAction::Down});
  std::rotate(windows_.begin() + static_cast<std::ptrdiff_t>(w), windows_.begin() + static_cast<std::ptrdiff_t>(w) + 1,
              windows_.end());
  return true;
}

bool SimWindows::PostKey(WindowId window, std::uint32_t virtualKey, KeyAction action) {
  std::lock_guard lock(mutex_);
  std::size_t w = 0, c = 0;
  if (!Locate(window, w, c)) return false;
  // Only a message is logged, under the control's caption or the window's title; no window state
  // changes.
  const std::string& name = c == kNotChild ? windows_[w].title : windows_[w].children[c].control.caption;
  messages_.push_back({SimWindowMessage::Kind::Key, name, virtualKey, action});
  return true;
}

}  // namespace viduza::platform::sim
