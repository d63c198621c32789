#pragma once
// The language file applied to the window: the INI file beside the program
// names the file for the operator's locale (section "0804" and so on, key
// "MainForm", default ".\Lang\English.lng"); its "TRANSLATIONS" lines set
// the captions ("Caption") and hints ("Hint") of the named widgets and the
// window's caption; a missing file is written from the window's current
// captions. The lists of the settings panel come from its "ScanLevel" and
// "EccOpen" sections, or from the built-in English lists when it has none.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace viduza::window {

struct AppliedLanguage {
  std::filesystem::path file;
  bool created = false;         // the file was missing and has been written
  bool legacyCodePage = false;  // read in the locale's legacy code page
  std::size_t applied = 0;      // translations that named a widget
  std::vector<std::string> scanLevels;
  std::vector<std::string> eccOpens;
};

AppliedLanguage ApplyLanguageFile(QWidget& form, const std::filesystem::path& programFolder,
                                  const std::filesystem::path& iniPath, std::uint32_t lcid);

// The window's translatable texts as "MainForm.<control>.<property>" keys.
std::vector<std::pair<std::string, std::string>> CurrentCaptions(QWidget& form);

}  // namespace viduza::window
