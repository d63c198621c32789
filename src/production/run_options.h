#pragma once
// The option controls of the window that a production job reads while it
// runs: the bad-block view's check boxes, the format and private-zone
// controls of the settings panel, the Flash Config page's NoFAT box and the
// panel's working zone count.
//
// The main thread changes them whenever the operator clicks; workers read
// them from their own threads. Every read takes a consistent snapshot under
// a lock, so a worker never sees a text half written. The scan's pre-test
// asks for the panel's OnlyScan box to be checked through an atomic flag
// that the main thread applies.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "production/config_table.h"

namespace viduza::production {

struct RunOptionValues {
  // Bad Block View page.
  bool listWhileFormating = false;
  bool bootLoadTest = false;
  // The ECC test's byte range edits; a test takes them when it starts.
  std::string minByte = "1";
  std::string maxByte = "6";
  // Settings panel, format group.
  bool preTest = false;
  std::string fromBlock = "0";
  std::string toBlock = "0";
  // The Bad radio button of the Bad / Good pair: a block range is declared
  // bad when it is checked, good otherwise.
  bool bad = true;
  std::string replaceBlocks = "0";
  // Settings panel, private zone group.
  std::string loginCount = "0";
  bool autorSecure = true;
  // Flash Config page.
  bool noFat = false;
  // The panel's working zone count (zones in use, 0..3).
  int zoneCount = 0;
};

class RunOptions {
 public:
  RunOptions() = default;
  explicit RunOptions(RunOptionValues values) : values_(std::move(values)) {}
  RunOptions(const RunOptions&) = delete;
  RunOptions& operator=(const RunOptions&) = delete;

  // A consistent copy of every option as it stands now.
  RunOptionValues Get() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

  void Set(RunOptionValues values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
  }

  // Changes some options in place: change(values) runs under the lock.
  template <typename Change>
  void Update(Change change) {
    std::lock_guard lock(mutex_);
    change(values_);
  }

  // From a worker: the panel's OnlyScan box is to be checked.
  void RequestOnlyScan() { onlyScanRequested_.store(true, std::memory_order_release); }
  // On the main thread: true once for every request made since the last call.
  bool TakeOnlyScanRequest() { return onlyScanRequested_.exchange(false, std::memory_order_acq_rel); }

 private:
  mutable std::mutex mutex_;
  RunOptionValues values_;
  std::atomic<bool> onlyScanRequested_{false};
};

// The value of a decimal edit: digits with optional blanks around them and
// an optional sign; anything else, and the empty text, is 0 (the rule the
// configuration table applies to ReplaceBlocks).
inline std::int32_t DecimalEditValue(std::string_view text) { return ReplaceBlocksValue(text); }

}  // namespace viduza::production
