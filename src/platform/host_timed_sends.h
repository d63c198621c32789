#pragma once
// Messages to desktop windows sent with a time limit, for senders that must
// never wait on a window that has stopped answering (a hung window). A
// platform's desktop offers these beside IHostWindows where it can.

#include <chrono>
#include <cstdint>

#include "platform/host_windows.h"

namespace viduza::platform {

// How a message sent with a time limit went.
enum class SendOutcome : std::uint8_t {
  Done,      // the window took it
  NoWindow,  // the window does not exist
  TimedOut,  // the window's thread did not answer in time
};

class IHostTimedSends {
 public:
  virtual ~IHostTimedSends() = default;
  // The system close command and a button click, given up after `timeout`.
  virtual SendOutcome CloseWindowWithin(WindowId window, std::chrono::milliseconds timeout) = 0;
  virtual SendOutcome ClickButtonWithin(WindowId window, std::chrono::milliseconds timeout) = 0;
};

}  // namespace viduza::platform
