/*
 * Keeps an INI file as its list of lines without line ends, so editing one value leaves every
 * other line untouched. FromText splits the text and notes a UTF-8 byte order mark and CRLF line
 * ends; ToText joins the lines again with both. Every lookup scans the lines afresh: FindSection
 * finds a header, SectionEnd bounds the section at the next header, and KeyOf and ValueOf split
 * each key line. LoadIniFile and SaveIniFile move the whole text to and from disk, and the string
 * helpers each do one load, then a read or a write and save.
 */
#include "settings/ini_file.h"

#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

#include "platform/atomic_file.h"

namespace viduza::settings {

namespace {

// This is the UTF-8 byte order mark. FromText strips it and ToText writes it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Only spaces and tabs count as blanks; any other control character stays in place.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Lowering is ASCII only, so bytes outside A–Z, including non-ASCII letters, must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsComment(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == ';'; }

// The section name of a header line "[name]", or nullopt.
std::optional<std::string_view> HeaderName(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the first ']' is ignored, so "[ Main ] x" names the section Main.
  return Trim(t.substr(1, close - 1));
}

// The key of a "key=value" line, or nullopt for comments and other lines.
std::optional<std::string_view> KeyOf(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || IsComment(t) || t.front() == '[') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // The key is everything before the first '=', so "a=b=c" has key a, and "=x" gives an empty key.
  return Trim(t.substr(0, eq));
}

std::string ValueOf(std::string_view line) {
  // This is only called on lines KeyOf accepted, so an '=' is present. Example: " k = 'a=b' "
  // gives a=b. Quotes are dropped only when both ends match, so "a' keeps both characters.
  std::string_view v = Trim(line.substr(line.find('=') + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

IniFile IniFile::FromText(std::string_view text) {
  IniFile ini;
  if (text.substr(0, kBom.size()) == kBom) {
    ini.bom_ = true;
    text.remove_prefix(kBom.size());
  }
  // One CRLF anywhere makes the whole file CRLF on output, so mixed line ends come out uniform.
  if (text.find("\r\n") != std::string_view::npos) ini.eol_ = "\r\n";
  // A final line end yields no empty last line: "a\nb\n" gives two lines, which ToText writes back
  // as "a\nb\n". A text without a final line end gains one.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines_.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return ini;
}

std::string IniFile::ToText() const {
  std::string out;
  if (bom_) out += kBom;
  for (const std::string& line : lines_) {
    out += line;
    out += eol_;
  }
  return out;
}

// The first header with that name wins. Lines before any header belong to no section.
std::size_t IniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = HeaderName(lines_[i]);
    if (name && EqualNoCase(*name, section)) return i;
  }
  return lines_.size();
}

std::size_t IniFile::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && !HeaderName(lines_[i])) ++i;
  return i;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  // Both the requested name and the header's name are trimmed, so " Main " matches "[Main]".
  const std::size_t header = FindSection(Trim(section));
  if (header == lines_.size()) return std::nullopt;
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto k = KeyOf(lines_[i]);
    if (k && EqualNoCase(*k, Trim(key))) return ValueOf(lines_[i]);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::size_t header = FindSection(Trim(section));
  if (header == lines_.size()) return entries;
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto k = KeyOf(lines_[i]);
    if (k) entries.emplace_back(std::string(*k), ValueOf(lines_[i]));
  }
  return entries;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto value = Read(section, key);
  return value ? *value : std::string(fallback);
}

// A key starting with ';' or '[' would read back as a comment or a header, and a ']' in the
// section or an '=' in the key would split wrongly on reading. Such names are refused before
// anything changes.
bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos || key.front() == ';' ||
      key.front() == '[') {
    return false;
  }
  // Keeps one value on one line: "a\nb" is stored as a.
  value = value.substr(0, value.find_first_of("\r\n"));

  const std::size_t header = FindSection(section);
  if (header == lines_.size()) {
    // Separates the new section by one blank line, unless the file is empty or already ends with a
    // blank line.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + "=" + std::string(value));
    return true;
  }
  const std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto k = KeyOf(lines_[i]);
    if (k && EqualNoCase(*k, key)) {
      // The key's spelling from the file is kept, but its spacing and quoting are not: "Port =
      // '1'" written with 5 becomes "Port=5".
      lines_[i] = std::string(*k) + "=" + std::string(value);
      return true;
    }
  }
  // After the section's last line that is not blank, so that a blank line
  // separating it from the next section stays in place.
  std::size_t at = end;
  while (at > header + 1 && Trim(lines_[at - 1]).empty()) --at;
  // Example: for the lines [S], a=1, a blank line and [T], end is 3. The insertion point steps
  // back to 2, so the new key lands right after a=1.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + std::string(value));
  return true;
}

std::optional<IniFile> LoadIniFile(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file reads as an empty IniFile only when the existence check itself did not fail.
  if (!std::filesystem::exists(path, ec)) return ec ? std::nullopt : std::optional<IniFile>(IniFile());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error counts here; an empty file gives an empty IniFile.
  if (in.bad()) return std::nullopt;
  return IniFile::FromText(text.str());
}

std::string SaveIniFile(const std::filesystem::path& path, const IniFile& ini) {
  const std::string text = ini.ToText();
  platform::AtomicFileWriter writer;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Stops at the first failing step, and Error gives that step's reason.
  if (!writer.Begin(path) || !writer.Write(bytes) || !writer.Commit()) return writer.Error();
  return "";
}

std::string ReadIniString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                          std::string_view fallback) {
  const auto ini = LoadIniFile(path);
  if (!ini) return std::string(fallback);
  return ini->ReadString(section, key, fallback);
}

std::string WriteIniString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                           std::string_view value) {
  // The file is loaded, changed and saved. A missing file is created holding only the new section
  // and key.
  auto ini = LoadIniFile(path);
  if (!ini) return "cannot read '" + path.string() + "'";
  if (!ini->Write(section, key, value)) return "cannot write key '" + std::string(key) + "' into '" + path.string() + "'";
  return SaveIniFile(path, *ini);
}

}  // namespace viduza::settings
