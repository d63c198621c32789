#pragma once
// The settings file and its name. The file is a raw copy of TSettingsImage
// (531,318 bytes, no header) in the program's folder; its bare name,
// SettingsFileName, is kept in the INI file beside the program (the program's
// path with ".ini"), section "SettingFile", key "SettingFileName".
//
// All paths are absolute from the program's folder given by the caller; the
// process's current folder plays no part.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_image.h"

namespace viduza::settings {

inline constexpr std::string_view kDefaultSettingsFileName = "settings.dll";
inline constexpr std::string_view kSettingFileSection = "SettingFile";
inline constexpr std::string_view kSettingFileNameKey = "SettingFileName";

// Outcome of a file operation: ok, or the reason it failed.
struct StoreResult {
  bool ok = false;
  std::string error;
  explicit operator bool() const { return ok; }
};

struct SwitchResult {
  bool switched = false;       // false: the text equals the current name; nothing was done
  bool fileRead = false;       // the named file was opened and read over the image
  std::size_t bytesRead = 0;   // bytes of the image that it replaced
  StoreResult ini;             // writing the new name into the INI file
};

class SettingsStore {
 public:
  // programPath: the program file itself; its folder holds the settings file,
  // and the INI file is programPath with its extension replaced by ".ini".
  explicit SettingsStore(std::filesystem::path programPath);

  std::filesystem::path ProgramFolder() const { return programPath_.parent_path(); }
  std::filesystem::path IniPath() const;

  const std::string& SettingsFileName() const { return settingsFileName_; }
  // Where the settings file is read and saved: SettingsFileName in the
  // program's folder (see ResolveSettingsFile for the letter case).
  std::filesystem::path SettingsFilePath() const;

  // Start-up choice of the name: the INI value, or "settings.dll" when the
  // value is empty or missing, which is then written back to the INI file.
  // The name is chosen in any case; the result reports the INI write.
  StoreResult ChooseSettingsFileName();

  // Reads the image from the settings file: zeroes it first, then up to
  // 531,318 bytes from the file's start (a short file leaves the rest zero,
  // bytes beyond the image are ignored). Returns false when the file cannot
  // be opened, which leaves the image all zero.
  bool LoadSettingsImage(TSettingsImage& image) const;

  // Switches to the settings file named by the SettingFile edit's new text.
  // Nothing happens when the text equals SettingsFileName. Otherwise the bare
  // file name part of the text, cut before its first double quote, becomes
  // SettingsFileName; that file is read over the image without zeroing it
  // first (a missing file leaves the image as it is, a short one replaces only
  // its own length), and the name is written to the INI file.
  // pickedFolder: the folder a file was picked in through the file dialog;
  // the file is then read from there, while saves still go to the program's
  // folder. Empty: the program's folder.
  SwitchResult SwitchSettingsFile(std::string_view newText, TSettingsImage& image,
                                  const std::filesystem::path& pickedFolder = {});
  // Reads the file a switch to `newText` would read over `image`, as the
  // switch reads it, and changes nothing else. False when there is no such
  // file (the image is left as it is).
  bool ReadOverImage(std::string_view newText, TSettingsImage& image,
                     const std::filesystem::path& pickedFolder = {}) const;

  // Writes the image as the settings file in the program's folder, safely:
  // the new contents go into a fresh file beside it, which is flushed and
  // renamed over the old one, so the old file stays whole until the new one
  // is complete. Bytes of an old file beyond 531,318 are carried over.
  StoreResult SaveSettingsImage(const TSettingsImage& image) const;

  // The new SettingsFileName that the edit text gives (step 2 of a switch):
  // the part after the last folder separator ('\\', '/' or a drive colon), cut
  // before the first double quote.
  static std::string SettingsNameFromText(std::string_view text);

  // The file of that name in folder. Windows file names ignore letter case,
  // and disks select "Settings.dll" where the default is "settings.dll": when no
  // file has the exact name but one differs only in letter case, that one is
  // the settings file.
  static std::filesystem::path ResolveSettingsFile(const std::filesystem::path& folder, std::string_view name);

 private:
  // Reads the settings file `name` (in pickedFolder, or the program's
  // folder) over the image; the bytes read, or nullopt when it cannot be.
  std::optional<std::size_t> ReadNamedFile(std::string_view name, TSettingsImage& image,
                                           const std::filesystem::path& pickedFolder) const;

  std::filesystem::path programPath_;
  std::string settingsFileName_{kDefaultSettingsFileName};
};

}  // namespace viduza::settings
