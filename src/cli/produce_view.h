#pragma once
// The station's view for "viduza-cli produce": it keeps the latest state of
// every port row and the bad-block view tree under a lock (workers update
// them from their threads) and
// draws the rows on the terminal when asked, on the main thread: redrawn in
// place when the output is a terminal, as plain lines of the rows that
// changed otherwise.

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/station/station_view.h"
#include "diagnostics/bad_block_tree.h"
#include "ports/port_table.h"

namespace viduza::cli {

struct ConsoleRow {
  std::string caption;
  bool enabled = false;
  std::string barText;
  production::TextColour colour = production::TextColour::Black;
  int position = 0;
  std::string nodeCaption;
  std::size_t treeLines = 0;
  bool changed = false;
};

// The bar's text as the bar draws it: "$p" becomes its percentage.
std::string DrawnBarText(std::string_view text, int position);

class ConsoleStationView final : public app::IStationView {
 public:
  ConsoleStationView(std::FILE* out, bool terminal);
  ~ConsoleStationView() override;
  ConsoleStationView(const ConsoleStationView&) = delete;
  ConsoleStationView& operator=(const ConsoleStationView&) = delete;

  production::IPortView& PortView(int port) override;
  void SetButton(int port, std::string_view caption, bool enabled) override;
  void AppendToNodeCaption(int port, std::string_view text) override;
  void ClearBadBlockTree() override;
  void AddBadBlockNode(int port, std::string_view caption) override;
  void SetStopAllEnabled(bool) override {}
  void RefreshSummary() override {}

  ConsoleRow Row(int port) const;
  // The bad-block view tree the jobs wrote.
  const diagnostics::BadBlockTree& Tree() const { return tree_; }

  // Draws the bound rows: in place on a terminal, else one line per row
  // that changed since the last call (all rows when `all`). `heading` goes
  // first, as the top line of a terminal frame or as its own line.
  void Render(std::string_view heading, bool all);

 private:
  class Bar;
  template <typename Change>
  void ChangeRow(int port, Change change);
  std::string Line(const ConsoleRow& row) const;

  std::FILE* out_;
  const bool terminal_;
  mutable std::mutex mutex_;
  std::array<ConsoleRow, ports::kUsedPortCount> rows_{};
  std::array<std::unique_ptr<Bar>, ports::kUsedPortCount> bars_;
  std::size_t drawnLines_ = 0;  // lines of the last terminal frame
  diagnostics::BadBlockTree tree_;
};

}  // namespace viduza::cli
