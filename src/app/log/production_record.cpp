/*
 * Converts records to and from one JSON line each, using nlohmann's ordered_json so fields are
 * written in the order listed. Parsing checks each field's type and range through Text and Whole,
 * which throw BadField. That exception, and the library's own exception from at() for a missing
 * key, both become nullopt, so a caller gets either a whole record or none.
 */
#include "app/log/production_record.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

namespace viduza::app {
namespace {

using Json = nlohmann::ordered_json;

std::string HexCode(std::uint32_t code) {
  char buf[16];
  // The result as upper-case hexadecimal, e.g. "0x1A2B", stored next to the plain number.
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(code));
  return buf;
}

// A field read back, with its type checked: a wrong type or a number out of
// the field's range makes the line no record.
struct BadField {};

std::string Text(const Json& json, const char* key) {
  const Json& value = json.at(key);
  // Only a JSON string is accepted; a number in a text field makes the line no record.
  if (!value.is_string()) throw BadField{};
  return value.get<std::string>();
}

template <typename Number>
Number Whole(const Json& value) {
  // The library stores non-negative whole numbers as unsigned and negative ones as signed, and
  // each branch checks the target type's range. For example, -1 is rejected for `chips`, and a
  // fractional value fails both tests and throws.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return static_cast<Number>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= static_cast<std::int64_t>(std::numeric_limits<Number>::min()) &&
        n <= static_cast<std::int64_t>(std::numeric_limits<Number>::max())) {
      return static_cast<Number>(n);
    }
  }
  throw BadField{};
}

template <typename Number>
Number Whole(const Json& json, const char* key) {
  return Whole<Number>(json.at(key));
}

}  // namespace

std::string RecordLine(const ProductionRecord& r) {
  // jobSeconds is rounded to milliseconds, e.g. 12.34567 becomes 12.346.
  const Json json = {{"time", r.time},
                     {"station", r.station},
                     {"port", r.port},
                     {"drive", r.drive},
                     {"serial", r.serial},
                     {"flashType", r.flashType},
                     {"chips", r.chips},
                     {"totalBlocks", r.totalBlocks},
                     {"badBlocks", r.badBlocks},
                     {"zoneSectors", r.zoneSectors},
                     {"privateZoneSectors", r.privateZoneSectors},
                     {"result", r.result},
                     {"resultCode", HexCode(r.result)},
                     {"resultText", r.resultText},
                     {"elapsedSeconds", r.elapsedSeconds},
                     {"jobSeconds", std::round(r.jobSeconds * 1000.0) / 1000.0}};
  // Indent -1 gives compact output on one line; the replace handler puts a replacement character
  // in place of invalid UTF-8 bytes instead of throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ProductionRecord> ParseRecordLine(std::string_view line) {
  // With exceptions off, parse returns a discarded value for bad JSON, which is_object rejects
  // together with arrays and plain values.
  const Json json = Json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  ProductionRecord r;
  try {
    r.time = Text(json, "time");
    r.station = Text(json, "station");
    r.port = Whole<int>(json, "port");
    r.drive = Text(json, "drive");
    r.serial = Text(json, "serial");
    r.flashType = Text(json, "flashType");
    r.chips = Whole<unsigned>(json, "chips");
    r.totalBlocks = Whole<std::uint32_t>(json, "totalBlocks");
    r.badBlocks = Whole<std::uint32_t>(json, "badBlocks");
    const Json& zones = json.at("zoneSectors");
    // The array must hold exactly as many entries as the record has zones, which is three.
    if (!zones.is_array() || zones.size() != r.zoneSectors.size()) throw BadField{};
    for (std::size_t i = 0; i < r.zoneSectors.size(); ++i) r.zoneSectors[i] = Whole<std::uint32_t>(zones[i]);
    r.privateZoneSectors = Whole<std::uint32_t>(json, "privateZoneSectors");
    // "resultCode" is not read back, because it only repeats this number in hexadecimal.
    r.result = Whole<std::uint32_t>(json, "result");
    r.resultText = Text(json, "resultText");
    r.elapsedSeconds = Whole<std::int32_t>(json, "elapsedSeconds");
    const Json& seconds = json.at("jobSeconds");
    if (!seconds.is_number()) throw BadField{};
    r.jobSeconds = seconds.get<double>();
  } catch (const BadField&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    // A missing field.
    return std::nullopt;
  }
  return r;
}

}  // namespace viduza::app
