#pragma once
// Language files: INI-format text files that translate the window. Section
// "TRANSLATIONS" holds one line per text, its key the form's name and
// ".Caption" for the window's caption, or the form's, the control's and the
// property's names joined by dots ("MainForm.StartAll.Caption"; the property
// is "Caption", "Hint" or "Text"); "~~" in a value stands for a line break.
// Sections "ScanLevel" and "EccOpen" list the items of the settings panel's
// two lists, one "key=value" line each, in order.
//
// The program's INI file names the language file of each locale: section =
// the locale identifier as four upper-case hexadecimal digits, key = the
// form's name, default ".\Lang\English.lng".
//
// Files are UTF-8; a file that is not valid UTF-8 was written in the
// locale's legacy code page and is read in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace viduza::app {

inline constexpr const char* kFormName = "MainForm";
inline constexpr const char* kDefaultLanguageFile = ".\\Lang\\English.lng";

struct LanguageTexts {
  // Key ("MainForm.StartAll.Caption") and text with its line breaks.
  std::vector<std::pair<std::string, std::string>> translations;
  std::vector<std::string> scanLevels;
  std::vector<std::string> eccOpens;
  bool legacyCodePage = false;  // the file was read in the locale's code page
};

// "0804" for 2052.
std::string LocaleSection(std::uint32_t lcid);

// A path the INI file gives (".\Lang\English.lng"): backslashes are folder
// separators; a relative path starts from the program's folder.
std::filesystem::path ProgramRelativePath(const std::filesystem::path& programFolder, const std::string& path);

// Reads a language file; nullopt when it does not exist or cannot be read
// (or is neither UTF-8 nor text of the locale's code page).
std::optional<LanguageTexts> ReadLanguageFile(const std::filesystem::path& path, std::uint32_t lcid);

// Writes a new language file with a "TRANSLATIONS" section of the given
// texts (line breaks as "~~"), in UTF-8. Returns "" or the reason it failed.
std::string WriteLanguageFile(const std::filesystem::path& path,
                              const std::vector<std::pair<std::string, std::string>>& translations);

// The lists the settings panel shows when the language file has none.
std::vector<std::string> BuiltInScanLevels();
std::vector<std::string> BuiltInEccOpens();

}  // namespace viduza::app
