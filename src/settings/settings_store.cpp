/*
 * Keeps the settings file's name in an INI file beside the program and moves the whole image
 * between memory and that file. Until ChooseSettingsFileName or a switch runs, the name is the
 * default. LoadSettingsImage zeroes the image and then reads it. SwitchSettingsFile takes a new
 * name, reads that file over the image and records the name in the INI file. SaveSettingsImage
 * writes through an atomic writer and carries over any bytes past the image. File names are
 * matched exactly first, then without regard to ASCII letter case.
 */
#include "settings/settings_store.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "platform/atomic_file.h"
#include "settings/ini_file.h"

namespace viduza::settings {

namespace {

// Only ASCII A–Z are folded; every other byte, including non-ASCII letters, must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The size test comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

// Reads up to dest.size() bytes from the start of a regular file into dest.
// nullopt when the file cannot be opened.
std::optional<std::size_t> ReadFileStart(const std::filesystem::path& path, std::span<std::uint8_t> dest) {
  std::error_code ec;
  // A folder or a missing path gives nullopt; passing ec keeps filesystem errors from throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.read(reinterpret_cast<char*>(dest.data()), static_cast<std::streamsize>(dest.size()));
  // gcount is the number of bytes actually read. A short file leaves the rest of dest untouched,
  // and a longer one is read only up to dest.size().
  return static_cast<std::size_t>(in.gcount());
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path programPath) : programPath_(std::move(programPath)) {}

std::filesystem::path SettingsStore::IniPath() const {
  std::filesystem::path ini = programPath_;
  // Example: tool/prod.exe becomes tool/prod.ini.
  ini.replace_extension(".ini");
  return ini;
}

std::filesystem::path SettingsStore::SettingsFilePath() const {
  return ResolveSettingsFile(ProgramFolder(), settingsFileName_);
}

std::filesystem::path SettingsStore::ResolveSettingsFile(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path exact = folder / std::filesystem::path(name);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link with the exact name wins. An
  // empty name returns at once without scanning the folder.
  if (name.empty() || std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
  // Only a bare name can differ in case within this folder.
  if (name.find('/') != std::string_view::npos) return exact;
  std::optional<std::string> match;
  // Passing ec makes a folder that cannot be opened or iterated end the scan quietly, which leaves
  // the exact path as the result.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    // The byte-wise smallest match is kept, so directory order does not matter. Example: for
    // "settings.dll", both "Settings.dll" and "SETTINGS.DLL" match, and "SETTINGS.DLL" wins
    // because 'E' < 'e'.
    if (EqualNoCase(candidate, name) && (!match || candidate < *match)) match = candidate;
  }
  return match ? folder / *match : exact;
}

std::string SettingsStore::SettingsNameFromText(std::string_view text) {
  // Example: the text D:\data\Set.dll" becomes Set.dll" after the last backslash, and then Set.dll
  // once it is cut at the quote.
  const auto sep = text.find_last_of("\\/:");
  std::string_view name = sep == std::string_view::npos ? text : text.substr(sep + 1);
  // With no quote, find returns npos and the whole name is kept.
  name = name.substr(0, name.find('"'));
  return std::string(name);
}

StoreResult SettingsStore::ChooseSettingsFileName() {
  // A missing key and an empty value both come back as "" because of the default argument.
  const std::string name = ReadIniString(IniPath(), kSettingFileSection, kSettingFileNameKey, "");
  if (!name.empty()) {
    settingsFileName_ = name;
    return {true, ""};
  }
  settingsFileName_ = std::string(kDefaultSettingsFileName);
  // The default name stays in use even if the INI write fails; only the result reports the
  // failure.
  const std::string error = WriteIniString(IniPath(), kSettingFileSection, kSettingFileNameKey, settingsFileName_);
  return {error.empty(), error};
}

bool SettingsStore::LoadSettingsImage(TSettingsImage& image) const {
  // Zeroing first means a missing or short file leaves zeros rather than earlier contents.
  image.Clear();
  return ReadFileStart(SettingsFilePath(), image.Bytes()).has_value();
}

SwitchResult SettingsStore::SwitchSettingsFile(std::string_view newText, TSettingsImage& image,
                                               const std::filesystem::path& pickedFolder) {
  SwitchResult result;
  // The raw text is compared, not the derived name, so a text that includes a folder counts as a
  // switch even when it names the current file.
  if (newText == settingsFileName_) return result;
  result.switched = true;
  // The name is set before the read, so it stays and is written to the INI file even when the file
  // is missing.
  settingsFileName_ = SettingsNameFromText(newText);
  const auto read = ReadNamedFile(settingsFileName_, image, pickedFolder);
  result.fileRead = read.has_value();
  result.bytesRead = read.value_or(0);

  const std::string error = WriteIniString(IniPath(), kSettingFileSection, kSettingFileNameKey, settingsFileName_);
  result.ini = {error.empty(), error};
  return result;
}

std::optional<std::size_t> SettingsStore::ReadNamedFile(std::string_view name, TSettingsImage& image,
                                                        const std::filesystem::path& pickedFolder) const {
  // An empty name would resolve to the folder itself, so it is treated as no file.
  if (name.empty()) return std::nullopt;
  // Only reads use pickedFolder; SettingsFilePath, which loads and saves use, always points into
  // the program's folder.
  const std::filesystem::path folder = pickedFolder.empty() ? ProgramFolder() : pickedFolder;
  return ReadFileStart(ResolveSettingsFile(folder, name), image.Bytes());
}

bool SettingsStore::ReadOverImage(std::string_view newText, TSettingsImage& image,
                                  const std::filesystem::path& pickedFolder) const {
  // Same name derivation and lookup as a switch, while settingsFileName_ and the INI file stay
  // unchanged.
  return ReadNamedFile(SettingsNameFromText(newText), image, pickedFolder).has_value();
}

StoreResult SettingsStore::SaveSettingsImage(const TSettingsImage& image) const {
  // Without a name, the target would be the program's folder itself.
  if (settingsFileName_.empty()) return {false, "no settings file name is set"};
  const std::filesystem::path target = SettingsFilePath();

  std::error_code ec;
  std::uintmax_t oldSize = 0;
  // If no regular file exists yet, oldSize stays 0 and nothing is carried over.
  if (std::filesystem::is_regular_file(target, ec)) {
    oldSize = std::filesystem::file_size(target, ec);
    // A failed size query stops the save before anything is written.
    if (ec) return {false, "cannot read the size of '" + target.string() + "': " + ec.message()};
  }

  platform::AtomicFileWriter writer;
  // The image is written first, so the carried-over bytes land from offset 531,318 on, as they sat
  // in the old file.
  if (!writer.Begin(target) || !writer.Write(image.Bytes())) return {false, writer.Error()};

  // Only an old file longer than the image has bytes to keep; a shorter one is simply replaced.
  if (oldSize > TSettingsImage::kSize) {
    // The bytes of the old file beyond the image are kept as they were.
    std::ifstream old(target, std::ios::binary);
    old.seekg(static_cast<std::streamoff>(TSettingsImage::kSize));
    if (!old) return {false, "cannot read the end of '" + target.string() + "'"};
    std::vector<std::uint8_t> chunk(64 * 1024);
    // The last partial read sets failbit and ends the loop, but its gcount bytes are still
    // written.
    while (old) {
      old.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<std::size_t>(old.gcount());
      if (got > 0 && !writer.Write(std::span(chunk.data(), got))) return {false, writer.Error()};
    }
    // bad() tells a real read error apart from the normal end of file, which sets only eofbit and
    // failbit.
    if (old.bad()) return {false, "cannot read the end of '" + target.string() + "'"};
  }

  // Every early return above skips Commit, so the save ends without reaching the rename step.
  if (!writer.Commit()) return {false, writer.Error()};
  return {true, ""};
}

}  // namespace viduza::settings
