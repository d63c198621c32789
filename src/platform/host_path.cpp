/*
 * Splits system-form paths into a drive letter, a rooted flag and normalised elements, and matches
 * names against "*" and "?" patterns without regard to ASCII case. ParseHostPath walks the text
 * once and drops empty and "." elements. In it, ".." removes the element before it, or stays as a
 * leading ".." in a relative path. MatchWildcard runs a greedy matcher that backtracks to the last
 * "*" only.
 */
#include "platform/host_path.h"

#include <cctype>

namespace viduza::platform {

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

std::optional<HostPath> ParseHostPath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  HostPath out;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) != 0) {
    out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    path.remove_prefix(2);
    // "E:" alone names the drive's root for the tool's purposes.
    out.rooted = true;
  }
  if (!path.empty() && (path.front() == '\\' || path.front() == '/')) out.rooted = true;
  std::size_t pos = 0;
  // The test uses <= so that a final element with no separator after it is read. With pos at the
  // end the element is empty and skipped, and pos then moves past the end.
  while (pos <= path.size()) {
    std::size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    if (element.empty() || element == ".") {
      // nothing
    } else if (element == "..") {
      // For example, "a\..\..\b" gives the elements "..", "b", because the second ".." finds
      // nothing to cancel and the path is relative. "E:\.." gives nullopt.
      if (!out.elements.empty() && out.elements.back() != "..") {
        out.elements.pop_back();
      } else if (out.rooted) {
        return std::nullopt;
      } else {
        out.elements.emplace_back("..");
      }
    } else {
      out.elements.emplace_back(element);
    }
    pos = end + 1;
  }
  return out;
}

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Match(std::string_view p, std::string_view n) {
  // Iterative matcher with one back-tracking point for the last "*".
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || Upper(p[pi]) == Upper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a "*", that star takes one more name character and the rest of the
      // pattern is tried again from there.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (Match(pattern, name)) return true;
  // A name without a dot matches a pattern ending in "." or ".*" as if it had one.
  if (name.find('.') == std::string_view::npos) {
    std::string dotted(name);
    dotted += '.';
    return Match(pattern, dotted);
  }
  return false;
}

}  // namespace viduza::platform
