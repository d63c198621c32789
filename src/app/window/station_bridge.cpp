/*
 * Carries display updates from worker threads to an IStationDisplay on the GUI thread. Each port's
 * PortSink turns IPortView calls into one of two kinds of change, both kept under mutex_. Bar
 * changes overwrite the port's BarState, so only the latest values survive. Every other call is
 * appended to ordered_. Both paths end in PostLocked, which queues at most one FlushWhenDue; that
 * call either flushes at once or sets a timer so flushes stay kMinFlushInterval apart. Flush takes
 * everything out under the lock and draws it with the lock released: ordered entries first, then
 * the dirty bars.
 */
#include "app/window/station_bridge.h"

#include <functional>

#include <QMetaObject>
#include <QTimer>

namespace viduza::window {

// One sink per port, which stamps its port number on every call. The bar setters go through
// ChangeBar; the tree setters are appended in call order. The lambdas capture the caller's text by
// reference, which is valid because ChangeBar runs them before it returns.
class StationBridge::PortSink final : public production::IPortView {
 public:
  PortSink(StationBridge& bridge, int port) : bridge_(bridge), port_(port) {}
  void SetBarText(std::string_view text) override {
    bridge_.ChangeBar(port_, [&](BarState& bar) { bar.text = text; });
  }
  void SetTextColour(production::TextColour colour) override {
    bridge_.ChangeBar(port_, [&](BarState& bar) { bar.colour = colour; });
  }
  void SetPosition(int percent) override {
    bridge_.ChangeBar(port_, [&](BarState& bar) { bar.position = percent; });
  }
  void AddPortTreeLine(std::string_view text) override {
    bridge_.Queue({Ordered::Kind::Line, port_, std::string(text), false});
  }
  void AddTopTreeLine(std::string_view text) override {
    // Port -1 tells the display that the line belongs at the top level rather than under a port.
    bridge_.Queue({Ordered::Kind::Line, -1, std::string(text), false});
  }
  void SetTreeColour(production::TextColour colour) override {
    bridge_.Queue({Ordered::Kind::TreeColour, port_, {}, false, colour});
  }
  void SetPortNodeCaption(std::string_view text) override {
    bridge_.Queue({Ordered::Kind::Caption, port_, std::string(text), false});
  }

 private:
  StationBridge& bridge_;
  const int port_;
};

// Creates a sink for every used port up front, so PortView only indexes the array. Its port must
// lie in 0..kUsedPortCount-1, and the index is not checked.
StationBridge::StationBridge(IStationDisplay& display) : display_(display) {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    sinks_[static_cast<std::size_t>(port)] = std::make_unique<PortSink>(*this, port);
  }
}

StationBridge::~StationBridge() = default;

production::IPortView& StationBridge::PortView(int port) { return *sinks_[static_cast<std::size_t>(port)]; }

void StationBridge::SetButton(int port, std::string_view caption, bool enabled) {
  Queue({Ordered::Kind::Button, port, std::string(caption), enabled});
}
void StationBridge::AppendToNodeCaption(int port, std::string_view text) {
  Queue({Ordered::Kind::Append, port, std::string(text), false});
}
// Entries that concern no port carry port 0, and Flush ignores it for them.
void StationBridge::ClearBadBlockTree() { Queue({Ordered::Kind::ClearTree, 0, {}, false}); }
void StationBridge::AddBadBlockNode(int port, std::string_view caption) {
  Queue({Ordered::Kind::Node, port, std::string(caption), false});
}
void StationBridge::SetStopAllEnabled(bool enabled) { Queue({Ordered::Kind::StopAll, 0, {}, enabled}); }
void StationBridge::RefreshSummary() { Queue({Ordered::Kind::Summary, 0, {}, false}); }

// updates_ counts every call, including bar changes that are later merged. For example, 50 updates
// before the GUI thread runs add 50 to Updates but only 1 to Posts. posted_ is read and written
// only under mutex_.
void StationBridge::PostLocked() {
  updates_.fetch_add(1);
  if (posted_) return;
  posted_ = true;
  posts_.fetch_add(1);
  // The queued connection makes the lambda run later in this object's thread's event loop, never
  // inside the worker's call.
  QMetaObject::invokeMethod(this, [this] { FlushWhenDue(); }, Qt::QueuedConnection);
}

void StationBridge::FlushWhenDue() {
  // Before the first flush the timer is invalid, so the flush counts as due at once. Otherwise, if
  // the last flush was 12 ms ago, the flush is deferred by 18 ms. posted_ stays true meanwhile, so
  // no further event is posted.
  const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kMinFlushInterval;
  if (since >= kMinFlushInterval) {
    Flush();
    return;
  }
  // The timer belongs to this object: it dies with the bridge.
  QTimer::singleShot(static_cast<int>(kMinFlushInterval - since), this, [this] { Flush(); });
}

void StationBridge::Queue(Ordered update) {
  std::lock_guard lock(mutex_);
  ordered_.push_back(std::move(update));
  PostLocked();
}

// The change runs while the lock is held, so a flush never sees a half-written BarState.
void StationBridge::ChangeBar(int port, const std::function<void(BarState&)>& change) {
  std::lock_guard lock(mutex_);
  BarState& bar = bars_[static_cast<std::size_t>(port)];
  change(bar);
  bar.dirty = true;
  PostLocked();
}

void StationBridge::Flush() {
  std::vector<Ordered> ordered;
  std::array<BarState, ports::kUsedPortCount> bars;
  {
    std::lock_guard lock(mutex_);
    // posted_ is cleared in the same locked section that takes the queue. An update that arrives
    // after the lock is released therefore posts a fresh event and is never stranded.
    posted_ = false;
    ordered.swap(ordered_);
    bars = bars_;
    // Dirty flags are cleared on the live array, while the copy keeps them to decide which bars to
    // draw.
    for (BarState& bar : bars_) bar.dirty = false;
  }
  flushes_.fetch_add(1);
  // The interval is measured from the start of this flush.
  sinceFlush_.start();
  // The display is called without the lock, so workers are not held up while the GUI draws.
  for (const Ordered& u : ordered) {
    switch (u.kind) {
      case Ordered::Kind::Button: display_.ShowButton(u.port, u.text, u.flag); break;
      case Ordered::Kind::StopAll: display_.ShowStopAllEnabled(u.flag); break;
      case Ordered::Kind::Summary: display_.ShowSummary(); break;
      case Ordered::Kind::ClearTree: display_.ClearTree(); break;
      case Ordered::Kind::Node: display_.AddTreeNode(u.port, u.text); break;
      case Ordered::Kind::Line: display_.AddTreeLine(u.port, u.text); break;
      case Ordered::Kind::Append: display_.AppendToTreeNode(u.port, u.text); break;
      case Ordered::Kind::Caption: display_.SetTreeNodeCaption(u.port, u.text); break;
      case Ordered::Kind::TreeColour: display_.SetTreeColour(u.port, u.colour); break;
    }
  }
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    const BarState& bar = bars[static_cast<std::size_t>(port)];
    if (bar.dirty) display_.ShowBar(port, bar.text, bar.colour, bar.position);
  }
}

}  // namespace viduza::window
