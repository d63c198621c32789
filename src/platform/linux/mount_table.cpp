/*
 * Parses the text of /proc/self/mountinfo into MountEntry records. Each line is split on blanks.
 * The fields before the lone "-" separator give the ids, the device numbers, the root, the mount
 * point and the per-mount options, and the fields after it give the type, the source and the super
 * options. Names lose their octal escapes, and an entry is read-only when either option list holds
 * "ro". ReadMountTable feeds the live file to the parser, and FindDeviceMount picks from the
 * result the first entry that shows a device's whole file system.
 */
#include "platform/linux/mount_table.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace viduza::platform::linux_host {
namespace {

// Splits on blanks only and skips runs of them, so no field is ever empty; a tab stays inside its
// field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    // find gives npos when no blank follows, and the min turns that into the line's end, so the
    // last field is still taken.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool ParseNumber(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses partial or overflowing numbers: "12a" stops at 'a', so end falls short of the text's
  // end, and a value past 32 bits gives result_out_of_range.
  return error == std::errc() && end == text.data() + text.size();
}

// The kernel writes blanks, tabs, line breaks and backslashes in names as
// octal escapes.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs three characters after the backslash. "a\040b" becomes "a b", since 0*64 + 4*8 + 0 =
    // 32. A first digit of at most 3 keeps the value within a byte, and a backslash without three
    // octal digits is copied as it is.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' &&
          digits[2] >= '0' && digits[2] <= '7') {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool HasOption(std::string_view options, std::string_view option) {
  std::size_t at = 0;
  // The bound is <= so that an empty last item after a trailing comma is still compared. With
  // "rw,ro", "rw" is checked first and then "ro".
  while (at <= options.size()) {
    const std::size_t end = std::min(options.find(',', at), options.size());
    if (options.substr(at, end - at) == option) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string_view> f = Fields(text.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Skips lines that lack a type and a source after the separator, among them the empty text
    // after the final line break.
    if (f.size() < 6 || dash + 2 >= f.size()) continue;
    MountEntry e;
    const std::size_t colon = f[2].find(':');
    std::uint32_t parent = 0;
    // The parent id is parsed only so that a malformed line is refused; its value is not kept.
    if (colon == std::string_view::npos || !ParseNumber(f[0], e.mountId) || !ParseNumber(f[1], parent) ||
        !ParseNumber(f[2].substr(0, colon), e.major) || !ParseNumber(f[2].substr(colon + 1), e.minor)) {
      continue;
    }
    e.root = Unescape(f[3]);
    e.mountPoint = Unescape(f[4]);
    e.options = std::string(f[5]);
    e.fsType = std::string(f[dash + 1]);
    e.source = Unescape(f[dash + 2]);
    if (dash + 3 < f.size()) e.superOptions = std::string(f[dash + 3]);
    e.readOnly = HasOption(e.options, "ro") || HasOption(e.superOptions, "ro");
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<MountEntry> FindDeviceMount(const std::vector<MountEntry>& entries, std::uint32_t major,
                                          std::uint32_t minor) {
  for (const MountEntry& e : entries) {
    // Root "/" leaves out mounts of one of the device's subfolders; the file's order decides which
    // match comes first.
    if (e.major == major && e.minor == minor && e.root == "/") return e;
  }
  return std::nullopt;
}

std::vector<MountEntry> ReadMountTable() {
  // A file that cannot be opened leaves the text empty, and so the result empty.
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

}  // namespace viduza::platform::linux_host
