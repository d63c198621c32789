/*
 * Keeps each port's row and the bad-block tree that workers change, and draws the rows on request.
 * Bar and station calls change a row through ChangeRow, which edits it under the mutex and marks
 * it changed; ClearBadBlockTree alone clears the tree fields of every row without a mark. Render
 * copies the rows and clears the marks under the lock, then prints. On a terminal each frame
 * rewrites every captioned row in place over the last frame. In plain output only marked captioned
 * rows are printed, or all of them when asked.
 */
#include "cli/produce_view.h"

#include <algorithm>
#include <vector>

#include "app/messages/message_catalogue.h"

namespace viduza::cli {
namespace {

// Line fills position * kBarWidth / 100 cells, rounding down, so 57% fills 11 cells and leaves 9
// dots.
constexpr int kBarWidth = 20;
// Lines are cut to this many characters (never inside one).
constexpr std::size_t kMaxLineCharacters = 132;

// Black and white give no code, so those rows keep the terminal's own colour; Render writes
// \x1b[0m after each row so a colour never runs into the next line.
const char* ColourCode(production::TextColour colour) {
  switch (colour) {
    case production::TextColour::Blue:
      return "\x1b[34m";
    case production::TextColour::Red:
      return "\x1b[31m";
    case production::TextColour::Purple:
      return "\x1b[35m";
    case production::TextColour::Black:
    case production::TextColour::White:
      break;
  }
  return "";
}

}  // namespace

// Each "$p" pair becomes the decimal position and every other character is copied, so "Erasing
// $p%" at 40 becomes "Erasing 40%"; a lone "$", or one at the end, stays.
std::string DrawnBarText(std::string_view text, int position) {
  std::string drawn;
  const std::string percent = std::to_string(position);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == 'p') {
      drawn += percent;
      ++i;
    } else {
      drawn += text[i];
    }
  }
  return drawn;
}

// One port's IPortView: row fields are set through the owner's ChangeRow, so they change under the
// lock and mark the row for the next Render; tree calls go straight to the owner's tree.
class ConsoleStationView::Bar final : public production::IPortView {
 public:
  Bar(ConsoleStationView& owner, int port) : owner_(owner), port_(port) {}
  void SetBarText(std::string_view text) override {
    owner_.ChangeRow(port_, [&](ConsoleRow& row) { row.barText = text; });
  }
  void SetTextColour(production::TextColour colour) override {
    owner_.ChangeRow(port_, [&](ConsoleRow& row) { row.colour = colour; });
  }
  void SetPosition(int percent) override {
    owner_.ChangeRow(port_, [&](ConsoleRow& row) { row.position = std::clamp(percent, 0, 100); });
  }
  void AddPortTreeLine(std::string_view text) override {
    owner_.tree_.AddPortLine(port_, text);
    // treeLines counts the lines under the port's node; AddBadBlockNode and ClearBadBlockTree set
    // it back to 0.
    owner_.ChangeRow(port_, [&](ConsoleRow& row) { ++row.treeLines; });
  }
  void AddTopTreeLine(std::string_view text) override { owner_.tree_.AddTopLine(text); }
  void SetTreeColour(production::TextColour colour) override { owner_.tree_.SetColour(port_, colour); }
  void SetPortNodeCaption(std::string_view text) override {
    owner_.tree_.SetCaption(port_, text);
    owner_.ChangeRow(port_, [&](ConsoleRow& row) { row.nodeCaption = text; });
  }

 private:
  ConsoleStationView& owner_;
  int port_;
};

ConsoleStationView::ConsoleStationView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {
  // One Bar per used port; PortView hands them out by index, so a port must be below
  // ports::kUsedPortCount.
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    bars_[static_cast<std::size_t>(port)] = std::make_unique<Bar>(*this, port);
  }
}

ConsoleStationView::~ConsoleStationView() = default;

production::IPortView& ConsoleStationView::PortView(int port) { return *bars_[static_cast<std::size_t>(port)]; }

template <typename Change>
void ConsoleStationView::ChangeRow(int port, Change change) {
  std::lock_guard lock(mutex_);
  ConsoleRow& row = rows_[static_cast<std::size_t>(port)];
  change(row);
  row.changed = true;
}

void ConsoleStationView::SetButton(int port, std::string_view caption, bool enabled) {
  ChangeRow(port, [&](ConsoleRow& row) {
    row.caption = caption;
    row.enabled = enabled;
  });
}

void ConsoleStationView::AppendToNodeCaption(int port, std::string_view text) {
  tree_.AppendToCaption(port, text);
  ChangeRow(port, [&](ConsoleRow& row) { row.nodeCaption += text; });
}

void ConsoleStationView::ClearBadBlockTree() {
  tree_.Clear();
  std::lock_guard lock(mutex_);
  for (ConsoleRow& row : rows_) {
    row.nodeCaption.clear();
    row.treeLines = 0;
  }
}

void ConsoleStationView::AddBadBlockNode(int port, std::string_view caption) {
  tree_.AddPortNode(port, caption);
  ChangeRow(port, [&](ConsoleRow& row) {
    row.nodeCaption = caption;
    row.treeLines = 0;
  });
}

ConsoleRow ConsoleStationView::Row(int port) const {
  std::lock_guard lock(mutex_);
  return rows_[static_cast<std::size_t>(port)];
}

std::string ConsoleStationView::Line(const ConsoleRow& row) const {
  const int filled = row.position * kBarWidth / 100;
  std::string line = row.caption + ": [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
  const std::string percent = std::to_string(row.position) + "%";
  // Pads the percentage to four columns, so "5%" gets two spaces and "100%" none, which keeps the
  // bar texts aligned.
  line += std::string(4 - std::min<std::size_t>(4, percent.size()), ' ') + percent + "  ";
  line += DrawnBarText(row.barText, row.position);
  return app::CutToCharacters(line, kMaxLineCharacters);
}

void ConsoleStationView::Render(std::string_view heading, bool all) {
  // Rows are copied and unmarked under the lock and printed outside it, so workers never wait on
  // the output.
  std::vector<std::pair<ConsoleRow, bool>> rows;
  {
    std::lock_guard lock(mutex_);
    for (ConsoleRow& row : rows_) {
      if (row.caption.empty() && !row.changed) continue;
      rows.emplace_back(row, row.changed);
      row.changed = false;
    }
  }
  if (terminal_) {
    // Moves the cursor up to the first line of the last frame so this frame overwrites it; \x1b[2K
    // clears each line before it is written.
    if (drawnLines_ > 0) std::fprintf(out_, "\x1b[%zuA", drawnLines_);
    std::fprintf(out_, "\x1b[2K%.*s\n", static_cast<int>(heading.size()), heading.data());
    std::size_t lines = 1;
    for (const auto& [row, changed] : rows) {
      if (row.caption.empty()) continue;
      std::fprintf(out_, "\x1b[2K%s%s\x1b[0m\n", ColourCode(row.colour), Line(row).c_str());
      ++lines;
    }
    // Lines of an earlier, longer frame are blanked.
    for (; lines < drawnLines_; ++lines) std::fprintf(out_, "\x1b[2K\n");
    // Keeps the tallest frame's height, because the blanked lines still count as drawn.
    drawnLines_ = std::max(drawnLines_, lines);
  } else {
    bool headed = false;
    for (const auto& [row, changed] : rows) {
      if (row.caption.empty() || (!changed && !all)) continue;
      if (!headed) {
        std::fprintf(out_, "%.*s\n", static_cast<int>(heading.size()), heading.data());
        headed = true;
      }
      std::fprintf(out_, "  %s\n", Line(row).c_str());
    }
  }
  std::fflush(out_);
}

}  // namespace viduza::cli
