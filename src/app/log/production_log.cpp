/*
 * Works out where a station's production log goes from its INI file, names the day files and
 * record times, and appends records. ProductionLog holds the place under a mutex. Append stamps
 * each record with the time and the station's name, makes the folder, and hands one JSON line to
 * the durable appender for the day's file.
 */
#include "app/log/production_log.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/append_file.h"

namespace viduza::app {

ProductionLogPlace ReadLogPlace(const settings::IniFile& ini, const std::filesystem::path& settingsFolder,
                                std::string_view computerName) {
  std::string folder = ini.ReadString(kLogSection, kLogFolderKey, "");
  // An empty entry counts as missing, so "Folder=" also falls back to "Logs".
  if (folder.empty()) folder = kDefaultLogFolder;
  // Folders are written the Windows way in INI files (".\Logs").
  std::replace(folder.begin(), folder.end(), '\\', '/');
  ProductionLogPlace place;
  place.folder = std::filesystem::path(folder).is_absolute() ? std::filesystem::path(folder)
                                                             : settingsFolder / folder;
  // Drops "." and ".." steps, so a settings folder "C:/ini" with ".\Logs" gives "C:/ini/Logs".
  place.folder = place.folder.lexically_normal();
  place.station = ini.ReadString(kLogSection, kStationNameKey, "");
  if (place.station.empty()) place.station = computerName;
  return place;
}

std::string DayFileName(const platform::LocalTime& t) {
  char buf[64];
  // The file takes the date of `now`, so a job that ends after midnight goes into the next day's
  // file.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u.jsonl", unsigned{t.year}, unsigned{t.month}, unsigned{t.day});
  return buf;
}

std::string RecordTime(const platform::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return buf;
}

void ProductionLog::SetPlace(ProductionLogPlace place) {
  std::lock_guard lock(mutex_);
  place_ = std::move(place);
}

ProductionLogPlace ProductionLog::Place() const {
  std::lock_guard lock(mutex_);
  return place_;
}

std::string ProductionLog::Append(ProductionRecord record, const platform::LocalTime& now) {
  // The lock is held across the write, so lines from ports that end together do not interleave and
  // place_ cannot change during an append.
  std::lock_guard lock(mutex_);
  // An empty folder means no place has been set.
  if (place_.folder.empty()) return "no log folder";
  record.time = RecordTime(now);
  record.station = place_.station;
  std::error_code ec;
  std::filesystem::create_directories(place_.folder, ec);
  if (ec) return "cannot make the folder '" + place_.folder.string() + "': " + ec.message();
  return platform::AppendLineDurably(place_.folder / DayFileName(now), RecordLine(record));
}

}  // namespace viduza::app
