#pragma once
// One port's row of the window as the core keeps it: the Disk button
// (caption = drive letter, enabled once a disk is bound) and the progress
// bar (text, text colour, position), with the port's node of the bad-block
// view tree. The row remembers what it shows, because arrival and the run
// driver decide by it (an empty caption is a free row; a bar text holding
// "FlashID" marks a disk identified and not produced since), and passes
// every change on to the display that draws it.
//
// Arrival and Start run on the station's thread, the port's worker on its
// own; every member may be called from any thread. Changes reach the display
// in the order they are made.

#include <mutex>
#include <string>
#include <string_view>

#include "production/bad_block_node.h"
#include "production/port_view.h"

namespace viduza::ports {

// What draws the rows: the window, or the command line. Safe to call from
// any thread; updates of one port must be shown in the order they come.
class IPortRowSink {
 public:
  virtual ~IPortRowSink() = default;
  // The bar of `port` and its lines in the bad-block view tree.
  virtual production::IPortView& PortView(int port) = 0;
  virtual void SetButton(int port, std::string_view caption, bool enabled) = 0;
  // Appends to the caption of the port's latest node in the bad-block view.
  virtual void AppendToNodeCaption(int port, std::string_view text) = 0;
};

class TPortRow final : public production::IPortView, public production::IBadBlockNode {
 public:
  TPortRow(int port, IPortRowSink& sink) : port_(port), sink_(&sink) {}
  TPortRow(const TPortRow&) = delete;
  TPortRow& operator=(const TPortRow&) = delete;

  int Port() const { return port_; }

  std::string Caption() const;
  bool ButtonEnabled() const;
  void SetButton(std::string_view caption, bool enabled);
  std::string BarText() const;
  // The disk of the row is gone: no caption, button disabled, bar text empty.
  void ClearRow();

  // production::IPortView
  void SetBarText(std::string_view text) override;
  void SetTextColour(production::TextColour colour) override;
  void SetPosition(int percent) override;
  void AddPortTreeLine(std::string_view text) override;
  void AddTopTreeLine(std::string_view text) override;
  void SetTreeColour(production::TextColour colour) override;
  void SetPortNodeCaption(std::string_view text) override;
  // production::IBadBlockNode
  void AppendToCaption(std::string_view text) override;

 private:
  const int port_;
  IPortRowSink* const sink_;
  // Held while a change is recorded and passed on, so that the display gets
  // the changes of one row in the order the row took them.
  mutable std::mutex mutex_;
  std::string caption_;
  bool enabled_ = false;
  std::string barText_;
};

}  // namespace viduza::ports
