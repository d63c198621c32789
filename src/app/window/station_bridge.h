#pragma once
// The station's view for the window. Workers call it from their own
// threads; it keeps what each port's row is to show under a lock and posts
// one queued event to the GUI thread, which then draws everything that
// came since. A port's bar keeps only its latest state, so however fast 18
// busy ports report, the GUI thread has at most one event of the bridge in
// its queue and draws each bar at most once per event. Flushes are spaced
// at least kMinFlushInterval apart, so a bar that changes a thousand times a
// second is drawn about 30 times a second and the GUI thread stays free for
// the operator. Tree lines and the other updates are kept in the order they
// came.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>

#include "app/station/station_view.h"
#include "app/window/station_display.h"
#include "ports/port_table.h"

namespace viduza::window {

class StationBridge final : public QObject, public app::IStationView {
 public:
  // `display` must outlive the bridge; the bridge lives on the GUI thread.
  explicit StationBridge(IStationDisplay& display);
  ~StationBridge() override;

  // app::IStationView and ports::IPortRowSink; any thread.
  production::IPortView& PortView(int port) override;
  void SetButton(int port, std::string_view caption, bool enabled) override;
  void AppendToNodeCaption(int port, std::string_view text) override;
  void ClearBadBlockTree() override;
  void AddBadBlockNode(int port, std::string_view caption) override;
  void SetStopAllEnabled(bool enabled) override;
  void RefreshSummary() override;

  // The shortest time between two flushes, in milliseconds.
  static constexpr int kMinFlushInterval = 30;

  // GUI thread: draws everything that came since the last flush.
  void Flush();
  // Events posted and flushes done so far.
  std::uint64_t Posts() const { return posts_.load(); }
  std::uint64_t Flushes() const { return flushes_.load(); }
  // Updates received from the station and its workers.
  std::uint64_t Updates() const { return updates_.load(); }

 private:
  class PortSink;
  struct BarState {
    std::string text;
    production::TextColour colour = production::TextColour::Black;
    int position = 0;
    bool dirty = false;
  };
  struct Ordered {
    enum class Kind { Button, StopAll, Summary, ClearTree, Node, Line, Append, Caption, TreeColour } kind;
    int port = 0;
    std::string text;
    bool flag = false;
    production::TextColour colour = production::TextColour::White;
  };
  // Called with mutex_ held: posts the flush event unless one is queued.
  void PostLocked();
  // GUI thread: flushes now, or once kMinFlushInterval has passed since
  // the last flush.
  void FlushWhenDue();
  void Queue(Ordered update);
  void ChangeBar(int port, const std::function<void(BarState&)>& change);

  IStationDisplay& display_;
  std::array<std::unique_ptr<PortSink>, ports::kUsedPortCount> sinks_;
  std::mutex mutex_;
  std::array<BarState, ports::kUsedPortCount> bars_{};
  std::vector<Ordered> ordered_;
  bool posted_ = false;
  QElapsedTimer sinceFlush_;  // GUI thread only
  std::atomic<std::uint64_t> posts_{0};
  std::atomic<std::uint64_t> flushes_{0};
  std::atomic<std::uint64_t> updates_{0};
};

}  // namespace viduza::window
