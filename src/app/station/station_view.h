#pragma once
// What the station shows and asks: the port rows (each with its bar view
// and its node in the bad-block view tree), the Stop All button, the summary
// of the production settings, and the operator's answer to a question. The
// Qt window and the command line implement these.
//
// Workers call the row parts from their own threads, so an implementation
// must accept every call from any thread and show the updates of one port
// in the order they come (the command line keeps the latest state under a
// lock; the window posts them to its own thread). It must never call back
// into the station from inside a call.

#include <string_view>

#include "ports/port_row.h"

namespace viduza::app {

class IStationView : public ports::IPortRowSink {
 public:
  // Start All empties the bad-block view tree.
  virtual void ClearBadBlockTree() = 0;
  // A job starts: a new top-level node for the port, captioned with its
  // drive letter. Later tree lines and caption changes of the port go to it.
  virtual void AddBadBlockNode(int port, std::string_view caption) = 0;
  virtual void SetStopAllEnabled(bool enabled) = 0;
  // The production settings changed or a disk arrived: the summary strip of
  // the main panel is to be drawn afresh from the station's settings.
  virtual void RefreshSummary() = 0;
};

// A modal question with OK and Cancel, asked on the station's thread.
class IStationQuestions {
 public:
  virtual ~IStationQuestions() = default;
  // True for OK.
  virtual bool Confirm(std::string_view text, std::string_view caption) = 0;
};

}  // namespace viduza::app
