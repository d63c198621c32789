#pragma once
// The port's own node of the bad-block view tree, as the run driver reaches
// it: the node is made when the job starts, captioned with the drive letter,
// and the run appends the disk size to its caption when it ends well.
//
// Called from the port's worker thread; implementations must be safe to call
// from any thread.

#include <string_view>

namespace viduza::production {

class IBadBlockNode {
 public:
  virtual ~IBadBlockNode() = default;
  virtual void AppendToCaption(std::string_view text) = 0;
};

}  // namespace viduza::production
