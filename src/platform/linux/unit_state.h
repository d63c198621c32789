#pragma once
// What a unit's handles, files and volume share about it: whether it is
// still there, and a count of the changes of its medium that the tool has
// seen (a pass-through answered "medium may have changed", or the kernel
// said so), so that a volume mounted before a change is mounted afresh.

#include <atomic>
#include <cstdint>

namespace viduza::platform::linux_host {

struct UnitState {
  std::atomic<bool> present{true};
  std::atomic<std::uint32_t> mediaGeneration{0};

  void NoteMediaChange() { mediaGeneration.fetch_add(1); }
};

}  // namespace viduza::platform::linux_host
