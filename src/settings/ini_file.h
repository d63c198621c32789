#pragma once
// A small INI file reader and writer with the manners of the Windows profile
// functions: sections and keys are matched without regard to letter case,
// the first section and the first key of a name win, blanks around keys and
// values are dropped, one pair of enclosing quotes around a value is dropped,
// and lines starting with ';' are comments. Writing one value keeps every
// other line of the file (comments, blank lines, other sections and keys) as
// it was, and keeps the file's line ends (CRLF or LF).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viduza::settings {

class IniFile {
 public:
  IniFile() = default;
  static IniFile FromText(std::string_view text);
  std::string ToText() const;

  // The value of key in section, or nullopt when either is missing.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Every key and value of a section in file order (empty when it is
  // missing); keys that come twice are listed twice.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // Sets key in section, adding the key (at the end of the section) or the
  // section (at the end of the file) when missing. A value is cut at its first
  // line break. False for a section or key name that cannot be written (empty,
  // or holding a line break, '=' in a key, ']' in a section).
  bool Write(std::string_view section, std::string_view key, std::string_view value);

 private:
  // Index of the section header line, or lines_.size() when absent.
  std::size_t FindSection(std::string_view section) const;
  // End of the section that starts at header: the next header or the end.
  std::size_t SectionEnd(std::size_t header) const;

  std::vector<std::string> lines_;  // without their line ends
  std::string eol_ = "\n";
  bool bom_ = false;
};

// File access. A missing file reads as an empty IniFile; nullopt only when the
// file exists but cannot be read.
std::optional<IniFile> LoadIniFile(const std::filesystem::path& path);

// Writes the whole file safely (a new file renamed over the old one). Returns
// "" on success, otherwise the reason.
std::string SaveIniFile(const std::filesystem::path& path, const IniFile& ini);

// One value read from a file: fallback when the file, section or key is
// missing or the file cannot be read.
std::string ReadIniString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                          std::string_view fallback);

// One value written into a file, keeping the rest of it. Returns "" on
// success, otherwise the reason.
std::string WriteIniString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                           std::string_view value);

}  // namespace viduza::settings
