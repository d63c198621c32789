#pragma once
// The local wall clock, behind an interface so that tests can fix it.

#include <cstdint>

namespace viduza::platform {

struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;      // 1..12
  std::uint16_t dayOfWeek = 0;  // 0 = Sunday
  std::uint16_t day = 0;        // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual LocalTime Now() const = 0;
};

// The host's local time.
class SystemClock final : public IClock {
 public:
  LocalTime Now() const override;
};

// A clock that always answers the time it was set to.
class FixedClock final : public IClock {
 public:
  explicit FixedClock(LocalTime t) : time_(t) {}
  void Set(LocalTime t) { time_ = t; }
  LocalTime Now() const override { return time_; }

 private:
  LocalTime time_;
};

}  // namespace viduza::platform
