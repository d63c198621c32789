#pragma once
// The production log: a record per job that ended on a port, appended to a
// file per day ("2026-12-13.jsonl") in the log folder. Each record goes out
// as one line, flushed to the disk before Append returns, so a crash or a
// power cut loses at most the record being written and never one before it.
//
// The INI file beside the program names the folder and the station:
//
//   [ProductionLog]
//   Folder=D:\ProductionLogs      ; default: Logs beside the settings file
//   StationName=Line 3 / Table 2  ; default: the computer's name
//
// A relative folder starts at the settings file's folder.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "app/log/production_record.h"
#include "platform/clock.h"
#include "settings/ini_file.h"

namespace viduza::app {

inline constexpr std::string_view kLogSection = "ProductionLog";
inline constexpr std::string_view kLogFolderKey = "Folder";
inline constexpr std::string_view kStationNameKey = "StationName";
inline constexpr std::string_view kDefaultLogFolder = "Logs";

struct ProductionLogPlace {
  std::filesystem::path folder;
  std::string station;
};

// Where the log of a station goes, from its INI file. `settingsFolder`: the
// folder of the settings file; `computerName`: the default station name.
ProductionLogPlace ReadLogPlace(const settings::IniFile& ini, const std::filesystem::path& settingsFolder,
                                std::string_view computerName);

// "2026-12-13.jsonl": the file of the day.
std::string DayFileName(const platform::LocalTime& time);
// "2026-12-13T10:32:43": the time of a record.
std::string RecordTime(const platform::LocalTime& time);

class ProductionLog {
 public:
  // Later records go to the place's folder under its station name. Called
  // while no record is being appended.
  void SetPlace(ProductionLogPlace place);
  ProductionLogPlace Place() const;

  // Stamps the record with `now` and the station's name and appends it to
  // the day's file, making the folder when it is missing. Safe from any
  // thread: records of ports that end together are written one after the
  // other. Returns "" on success, otherwise the reason.
  std::string Append(ProductionRecord record, const platform::LocalTime& now);

 private:
  mutable std::mutex mutex_;
  ProductionLogPlace place_;
};

}  // namespace viduza::app
