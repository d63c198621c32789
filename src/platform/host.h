#pragma once
// The operating system as the core sees it: one object that hands out the
// narrow interfaces of each area. The core takes an IHost and nothing else
// of the system.
//
// Thread safety: every interface may be used from the main thread and the
// port workers at the same time.
//
// The operations are named apart from the system's own function names
// (OpenFile, not CreateFile) so that a back end may include the system's
// headers, whose macros would rename them.

#include "platform/clock.h"
#include "platform/host_files.h"
#include "platform/host_notifications.h"
#include "platform/host_registry.h"
#include "platform/host_storage.h"
#include "platform/host_system.h"
#include "platform/host_windows.h"
#include "platform/system_text.h"

namespace viduza::platform {

class IHost {
 public:
  virtual ~IHost() = default;
  virtual IHostStorage& Storage() = 0;
  virtual IHostNotifications& Notifications() = 0;
  virtual IHostFiles& Files() = 0;
  virtual IHostRegistry& Registry() = 0;
  virtual IHostWindows& Windows() = 0;
  virtual IHostSystem& System() = 0;
  // The user's locale and the system's error texts.
  virtual const ISystemText& Text() const = 0;
  // The local time.
  virtual const IClock& Clock() const = 0;
};

}  // namespace viduza::platform
