#pragma once
// Top-level windows of the desktop, as far as the tool deals with them:
// finding a window by its title and a child by class and caption, closing a
// window, clicking a button, listing the top-level windows, bringing one to
// the top and posting it a key. Titles and captions are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::platform {

using WindowId = std::uint64_t;  // 0 = no window
inline constexpr WindowId kNoWindow = 0;

// Virtual key code of the refresh key.
inline constexpr std::uint32_t kVirtualKeyF5 = 0x74;

enum class KeyAction : std::uint8_t { Down, Up };  // WM_KEYDOWN, WM_KEYUP

class IHostWindows {
 public:
  virtual ~IHostWindows() = default;
  // The first top-level window, from the top, whose title equals title
  // exactly (any class).
  virtual WindowId FindTopLevelWindow(std::string_view title) const = 0;
  // The first child of parent with that class ("BUTTON") and caption.
  virtual WindowId FindChildWindow(WindowId parent, std::string_view className,
                                   std::string_view caption) const = 0;
  // Sends the system close command; false when the window does not exist.
  virtual bool CloseWindow(WindowId window) = 0;
  // Sends a button click; false when the window does not exist.
  virtual bool ClickButton(WindowId window) = 0;
  // The top-level windows, topmost first.
  virtual std::vector<WindowId> EnumerateWindows() const = 0;
  // The title of a window; empty when it does not exist.
  virtual std::string WindowTitle(WindowId window) const = 0;
  virtual bool BringWindowToTop(WindowId window) = 0;
  // Posts a key message (virtual key code) to a window.
  virtual bool PostKey(WindowId window, std::uint32_t virtualKey, KeyAction action) = 0;
};

}  // namespace viduza::platform
