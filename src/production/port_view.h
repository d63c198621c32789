#pragma once
// What a port's worker shows on the window: its row's progress bar (text,
// text colour, position) and lines in the bad-block view tree. One view per
// port.
//
// Workers call these from their own threads while the window runs on the
// main thread, so every implementation must be safe to call from any thread
// (typically it queues the update to the window). Updates of one port appear
// in the order the worker makes them.

#include <string_view>

namespace viduza::production {

// White is the bad-block view tree's own text colour.
enum class TextColour { Blue, Red, Purple, Black, White };

class IPortView {
 public:
  virtual ~IPortView() = default;

  // The bar's text; "$p" inside it is drawn as the bar's own percentage.
  virtual void SetBarText(std::string_view text) = 0;
  virtual void SetTextColour(TextColour colour) = 0;
  // 0..100.
  virtual void SetPosition(int percent) = 0;
  // A line under the port's own node of the bad-block view tree.
  virtual void AddPortTreeLine(std::string_view text) = 0;
  // A line at the top level of the bad-block view tree.
  virtual void AddTopTreeLine(std::string_view text) = 0;
  // The colour of the port's later tree lines and caption changes (white
  // when its node is made).
  virtual void SetTreeColour(TextColour colour) = 0;
  // Replaces the caption of the port's own node.
  virtual void SetPortNodeCaption(std::string_view text) = 0;
};

}  // namespace viduza::production
