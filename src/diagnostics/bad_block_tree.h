#pragma once
// The Bad Block View as the core keeps it: the tool's log, a tree with one
// top-level node per started port (captioned with its drive letter) under
// which the port's jobs add lines, and top-level lines of their own. Every
// line keeps the colour it was written in: white, unless the job chose
// another (the ECC test writes its failures in red).
//
// Workers write their own port's node from their threads while the station
// clears the tree, so every member takes the tree's lock. A line, caption
// or colour for a port whose node has been cleared is dropped.
//
// The saved form: one line per node in tree order, each preceded by one tab
// per level below the top, ended by CR LF, in UTF-8.

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ports/port_table.h"
#include "production/port_view.h"

namespace viduza::diagnostics {

struct TreeLine {
  int level = 0;  // 0: a port's node or a top-level line; 1: a line under a node
  std::string text;
  production::TextColour colour = production::TextColour::White;
  friend bool operator==(const TreeLine&, const TreeLine&) = default;
};

class BadBlockTree {
 public:
  void Clear();
  // A new node for the port; the port's later lines go under it.
  void AddPortNode(int port, std::string_view caption);
  void AddPortLine(int port, std::string_view text);
  void AddTopLine(std::string_view text);
  void AppendToCaption(int port, std::string_view text);
  void SetCaption(int port, std::string_view text);
  // The colour of the port's later lines and caption changes.
  void SetColour(int port, production::TextColour colour);

  // The whole tree in order, and the port's latest node with its lines.
  std::vector<TreeLine> Lines() const;
  std::vector<TreeLine> PortLines(int port) const;
  bool Empty() const;

 private:
  struct Node {
    TreeLine caption;
    std::vector<TreeLine> children;
  };
  // Index of the port's node in nodes_, or nullopt; called with the lock held.
  Node* PortNode(int port);

  mutable std::mutex mutex_;
  std::vector<Node> nodes_;
  std::array<std::optional<std::size_t>, ports::kUsedPortCount> portNodes_{};
  std::array<production::TextColour, ports::kUsedPortCount> colours_ = [] {
    std::array<production::TextColour, ports::kUsedPortCount> colours{};
    colours.fill(production::TextColour::White);
    return colours;
  }();
};

// The saved text of `lines`.
std::string TreeFileText(std::span<const TreeLine> lines);

// Writes the saved text to `path`, replacing a file there as a whole.
// Returns "" or why the file could not be written.
std::string SaveTreeFile(const std::filesystem::path& path, std::span<const TreeLine> lines);

// Reads a saved tree back (levels from the leading tabs; colours are not
// saved and read as white). nullopt with `error` set when it cannot be read.
std::optional<std::vector<TreeLine>> ReadTreeFile(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace viduza::diagnostics
