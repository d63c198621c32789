#pragma once
// One line of the production log: how one job on one port ended, with what
// a factory needs to trace the disk (its serial number, flash type, blocks
// and zones) and the result the operator saw. Each record is one JSON object
// on a line of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace viduza::app {

struct ProductionRecord {
  std::string time;     // local date and time the job ended, "2026-12-13T10:32:43"
  std::string station;  // the station's name
  int port = 0;         // the port row, 0 ..
  std::string drive;    // its drive letter
  std::string serial;   // the USB serial number the disk carries
  std::string flashType;
  unsigned chips = 0;
  std::uint32_t totalBlocks = 0;
  std::uint32_t badBlocks = 0;
  std::array<std::uint32_t, 3> zoneSectors{};
  std::uint32_t privateZoneSectors = 0;
  std::uint32_t result = 0;  // 0 when the disk was finished, else the code of the failed phase
  std::string resultText;    // the port's status text
  std::int32_t elapsedSeconds = 0;  // as the port counted and showed it
  double jobSeconds = 0;            // measured from the job's start to its end
};

// The record as one line of JSON (no line break). Texts that are not UTF-8
// have their bad bytes replaced rather than failing the record.
std::string RecordLine(const ProductionRecord& record);

// A line read back; nullopt when it is not a whole record (not JSON, not an
// object, or a field missing or of the wrong type).
std::optional<ProductionRecord> ParseRecordLine(std::string_view line);

}  // namespace viduza::app
