#pragma once
// Keeps the system's critical-error boxes (a drive without a medium, say)
// off while files and volumes are probed, and restores the error mode after.

#include <cstdint>

#include "platform/host_system.h"

namespace viduza::usbdiskapi {

class CriticalErrorsOff {
 public:
  explicit CriticalErrorsOff(platform::IHostSystem& system)
      : system_(system), saved_(system.SetErrorMode(platform::kSemFailCriticalErrors)) {}
  ~CriticalErrorsOff() { system_.SetErrorMode(saved_); }
  CriticalErrorsOff(const CriticalErrorsOff&) = delete;
  CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

 private:
  platform::IHostSystem& system_;
  std::uint32_t saved_;
};

}  // namespace viduza::usbdiskapi
