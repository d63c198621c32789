#pragma once
// What the window draws for the station, on the GUI thread: the port rows,
// the Stop All button, the summary strip and the Bad Block View tree. The
// station bridge calls it with the updates it collected from any thread.

#include <string>

#include "production/port_view.h"

namespace viduza::window {

class IStationDisplay {
 public:
  virtual ~IStationDisplay() = default;
  virtual void ShowBar(int port, const std::string& text, production::TextColour colour, int position) = 0;
  virtual void ShowButton(int port, const std::string& caption, bool enabled) = 0;
  virtual void ShowStopAllEnabled(bool enabled) = 0;
  virtual void ShowSummary() = 0;
  // The Bad Block View tree.
  virtual void ClearTree() = 0;
  virtual void AddTreeNode(int port, const std::string& caption) = 0;
  virtual void AddTreeLine(int port, const std::string& text) = 0;  // port -1: a top-level line
  virtual void AppendToTreeNode(int port, const std::string& text) = 0;
  virtual void SetTreeNodeCaption(int port, const std::string& text) = 0;
  // The colour of the port's later lines and caption changes.
  virtual void SetTreeColour(int port, production::TextColour colour) = 0;
};

}  // namespace viduza::window
