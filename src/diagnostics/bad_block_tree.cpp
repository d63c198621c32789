/*
 * Keeps a tree of coloured text lines, at most two levels deep, that several ports add to under
 * one mutex, and converts it to and from a tab-indented text file. The top level is a list of
 * nodes, each a caption line with level-1 children. portNodes_ maps each used port to the index of
 * its current node, and colours_ holds the colour that port's later lines receive. Every public
 * member locks mutex_, and PortNode relies on its callers holding that lock. Saved files carry one
 * tab per level and CR LF endings; colours are not stored, so lines read back come out White.
 */
#include "diagnostics/bad_block_tree.h"

#include <fstream>

#include "platform/atomic_file.h"

namespace viduza::diagnostics {

using production::TextColour;

void BadBlockTree::Clear() {
  std::lock_guard lock(mutex_);
  nodes_.clear();
  portNodes_.fill(std::nullopt);
  colours_.fill(TextColour::White);
}

// Takes no lock itself, because each caller here already holds mutex_; callers use the returned
// pointer only while they still hold that lock.
BadBlockTree::Node* BadBlockTree::PortNode(int port) {
  if (port < 0 || port >= ports::kUsedPortCount) return nullptr;
  // The map stores an index into nodes_, and an unset entry means the port has no node yet.
  const std::optional<std::size_t> index = portNodes_[static_cast<std::size_t>(port)];
  return index ? &nodes_[*index] : nullptr;
}

void BadBlockTree::AddPortNode(int port, std::string_view caption) {
  // Out-of-range ports are dropped before locking. Calling again for the same port appends a fresh
  // node and repoints the port to it; the earlier node stays in Lines() but gets no more port
  // lines.
  if (port < 0 || port >= ports::kUsedPortCount) return;
  std::lock_guard lock(mutex_);
  nodes_.push_back({{0, std::string(caption), TextColour::White}, {}});
  portNodes_[static_cast<std::size_t>(port)] = nodes_.size() - 1;
  // A new node resets the port's colour to White.
  colours_[static_cast<std::size_t>(port)] = TextColour::White;
}

void BadBlockTree::AddPortLine(int port, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (Node* node = PortNode(port)) {
    // Children are level 1 and take the port's current colour; a port without a node drops the
    // line silently.
    node->children.push_back({1, std::string(text), colours_[static_cast<std::size_t>(port)]});
  }
}

void BadBlockTree::AddTopLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  // This top-level node is owned by no port, so no port call can add children to it.
  nodes_.push_back({{0, std::string(text), TextColour::White}, {}});
}

void BadBlockTree::AppendToCaption(int port, std::string_view text) {
  std::lock_guard lock(mutex_);
  // Leaves the caption's colour as it was, unlike SetCaption, which also recolours it with the
  // port's current colour.
  if (Node* node = PortNode(port)) node->caption.text += text;
}

void BadBlockTree::SetCaption(int port, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (Node* node = PortNode(port)) {
    node->caption.text = text;
    node->caption.colour = colours_[static_cast<std::size_t>(port)];
  }
}

void BadBlockTree::SetColour(int port, TextColour colour) {
  std::lock_guard lock(mutex_);
  // Only lines added later and later SetCaption calls see the new colour; lines already added keep
  // theirs.
  if (PortNode(port) != nullptr) colours_[static_cast<std::size_t>(port)] = colour;
}

std::vector<TreeLine> BadBlockTree::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<TreeLine> lines;
  // Flattens in insertion order, each caption followed by its children: a port node with two lines
  // and then a top line give four lines.
  for (const Node& node : nodes_) {
    lines.push_back(node.caption);
    lines.insert(lines.end(), node.children.begin(), node.children.end());
  }
  return lines;
}

std::vector<TreeLine> BadBlockTree::PortLines(int port) const {
  std::lock_guard lock(mutex_);
  std::vector<TreeLine> lines;
  // Empty for an out-of-range port or a port with no node; otherwise the port's caption and
  // children, as Lines() lists them.
  if (port < 0 || port >= ports::kUsedPortCount) return lines;
  const std::optional<std::size_t> index = portNodes_[static_cast<std::size_t>(port)];
  if (!index) return lines;
  const Node& node = nodes_[*index];
  lines.push_back(node.caption);
  lines.insert(lines.end(), node.children.begin(), node.children.end());
  return lines;
}

bool BadBlockTree::Empty() const {
  std::lock_guard lock(mutex_);
  return nodes_.empty();
}

std::string TreeFileText(std::span<const TreeLine> lines) {
  std::string text;
  for (const TreeLine& line : lines) {
    // One tab per level, with negative levels giving none, and every line ends in CR LF, the last
    // one included; a level-1 line becomes a tab, its text and CR LF.
    text.append(static_cast<std::size_t>(std::max(line.level, 0)), '\t');
    text += line.text;
    text += "\r\n";
  }
  return text;
}

std::string SaveTreeFile(const std::filesystem::path& path, std::span<const TreeLine> lines) {
  const std::string text = TreeFileText(lines);
  platform::AtomicFileWriter writer;
  if (!writer.Begin(path) ||
      !writer.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) || !writer.Commit()) {
    // Returns the writer's own error text when it has one, a generic message otherwise, and an
    // empty string on success.
    return writer.Error().empty() ? "cannot write " + path.string() : writer.Error();
  }
  return {};
}

std::optional<std::vector<TreeLine>> ReadTreeFile(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    if (error != nullptr) *error = "cannot read " + path.string() + (ec ? ": " + ec.message() : std::string());
    return std::nullopt;
  }
  // The file size only sizes the buffer; the resize to gcount keeps just the bytes actually read.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<TreeLine> lines;
  std::size_t start = 0;
  // An empty file yields an empty list rather than an error.
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    // Any text after the last CR LF makes the whole read fail.
    if (end == std::string::npos) {
      if (error != nullptr) *error = path.string() + ": the last line has no CR LF";
      return std::nullopt;
    }
    // Leading tabs give the level, so two tabs followed by X become level 2 with text X; the
    // colour is not in the file and comes back White.
    std::size_t tabs = start;
    while (tabs < end && text[tabs] == '\t') ++tabs;
    lines.push_back({static_cast<int>(tabs - start), text.substr(tabs, end - tabs), TextColour::White});
    start = end + 2;
  }
  return lines;
}

}  // namespace viduza::diagnostics
