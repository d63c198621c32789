#pragma once
// Paths in the system's form, taken apart: an optional drive letter, whether
// the path starts at a root, and its elements with "." and ".." resolved.
// Both "\" and "/" separate elements.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::platform {

struct HostPath {
  char drive = 0;         // upper-case letter, 0 for none
  bool rooted = false;    // starts at the root ("E:\x", "\x", "/x")
  std::vector<std::string> elements;
};

// Empty for an empty path or a ".." above the root of a drive.
std::optional<HostPath> ParseHostPath(std::string_view path);

// A name matched against a pattern with "*" (any run) and "?" (any one
// character), without regard to ASCII case. "*.*" matches every name, also
// those without a dot.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// ASCII upper case.
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace viduza::platform
