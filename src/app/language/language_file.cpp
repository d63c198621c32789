/*
 * Reads and writes language files and works out where they live. ReadLanguageFile loads the whole
 * file and converts it from the locale's legacy code page when it is not valid UTF-8. It then
 * parses the text as INI and takes the translations and the settings panel's two lists.
 * WriteLanguageFile does the reverse for the translations only, turning line breaks into "~~".
 * ProgramRelativePath and LocaleSection turn the program's INI entries into a file path and a
 * section name.
 */
#include "app/language/language_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/legacy_text.h"
#include "settings/ini_file.h"

namespace viduza::app {
namespace {

constexpr const char* kTranslations = "TRANSLATIONS";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so text the replacement brings in is not searched
  // again; e.g. Replace("a\\b\\c", "\\", "/") gives "a/b/c".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> ListValues(const settings::IniFile& ini, const char* section) {
  std::vector<std::string> items;
  for (const auto& [key, value] : ini.Entries(section)) items.push_back(value);
  return items;
}

}  // namespace

std::string LocaleSection(std::uint32_t lcid) {
  char text[16];
  // Only the low 16 bits are printed, so 2052 (0x0804) gives "0804" and any higher bits are
  // dropped.
  std::snprintf(text, sizeof text, "%04X", lcid & 0xFFFFu);
  return text;
}

std::filesystem::path ProgramRelativePath(const std::filesystem::path& programFolder, const std::string& path) {
  std::string portable = Replace(path, "\\", "/");
  // ".\Lang\English.lng" becomes "./Lang/English.lng" and then "Lang/English.lng", which is joined
  // to the program folder below.
  if (portable.rfind("./", 0) == 0) portable.erase(0, 2);
  const std::filesystem::path given(portable);
  return given.is_absolute() ? given : programFolder / given;
}

std::optional<LanguageTexts> ReadLanguageFile(const std::filesystem::path& path, std::uint32_t lcid) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // Only a read error fails the call; reaching the end of the file is normal.
  if (in.bad()) return std::nullopt;
  std::string bytes = content.str();
  LanguageTexts texts;
  // A file that already is valid UTF-8 is never converted; the flag records that a conversion took
  // place.
  if (!platform::IsValidUtf8(bytes)) {
    std::optional<std::string> converted = platform::LegacyToUtf8(bytes, lcid);
    if (!converted) return std::nullopt;
    bytes = std::move(*converted);
    texts.legacyCodePage = true;
  }
  const settings::IniFile ini = settings::IniFile::FromText(bytes);
  for (const auto& [key, value] : ini.Entries(kTranslations)) {
    // "~~" becomes a line break, the inverse of what WriteLanguageFile stores.
    texts.translations.emplace_back(key, Replace(value, "~~", "\n"));
  }
  texts.scanLevels = ListValues(ini, "ScanLevel");
  texts.eccOpens = ListValues(ini, "EccOpen");
  return texts;
}

std::string WriteLanguageFile(const std::filesystem::path& path,
                              const std::vector<std::pair<std::string, std::string>>& translations) {
  std::string text = "[" + std::string(kTranslations) + "]\r\n";
  for (const auto& [key, value] : translations) {
    // "\r\n" is replaced before "\n" so that a Windows line break becomes one "~~" rather than
    // "\r~~".
    text += key + "=" + Replace(Replace(value, "\r\n", "~~"), "\n", "~~") + "\r\n";
  }
  std::error_code ec;
  // The outcome is not checked here; the result depends only on the writer's steps below.
  std::filesystem::create_directories(path.parent_path(), ec);
  platform::AtomicFileWriter writer;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // Short-circuiting stops at the first failing step, and that step's Error() text is returned; an
  // empty string means success.
  if (!writer.Begin(path) || !writer.Write({data, text.size()}) || !writer.Commit()) return writer.Error();
  return {};
}

std::vector<std::string> BuiltInScanLevels() {
  return {"Level 0: factory marks or the stored map",
          "Level 1: fast",
          "Level 2: every 64th page",
          "Level 3: every 32nd page",
          "Level 4: every 16th page",
          "Level 5: every 8th page",
          "Level 6: every 4th page",
          "Level 7: every 2nd page",
          "Level 8: full",
          "Level 9: two patterns",
          "Level 10: two passes",
          "Level 11: two passes, reversed",
          "Level 12: four passes",
          "Level 13: four passes, reversed",
          "Level 14: three passes",
          "Level 15: as level 16",
          "Level 16: test"};
}

std::vector<std::string> BuiltInEccOpens() {
  return {"ECC 0", "ECC 1", "ECC 2", "ECC 3", "ECC 4", "ECC 5", "ECC 6", "ECC 7"};
}

}  // namespace viduza::app
