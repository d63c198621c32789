#pragma once
// What the administrator pages' models share: the outcome of an edit and
// the question whether any port runs. Running jobs read the code store and
// the flash type table, so neither changes while one runs.

#include <functional>
#include <string>
#include <utility>

namespace viduza::settings {

// Empty when the edit was taken; otherwise why it was refused, and nothing
// changed.
struct AdminEdit {
  std::string refusal;

  static AdminEdit Taken() { return {}; }
  static AdminEdit Refused(std::string why) { return {std::move(why)}; }
  explicit operator bool() const { return refusal.empty(); }
};

// True while any port's job runs.
using PortsRunning = std::function<bool()>;

inline constexpr const char* kRunningRefusal =
    "a port is running: the code store and the flash types stay as they are until every port has stopped";

}  // namespace viduza::settings
