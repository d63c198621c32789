/*
 * Converts settings records to and from their JSON form: texts map each byte to the code point of
 * the same value, numbers are unsigned integers, and a flash type's raw bytes are hexadecimal.
 * FieldsJson and FlashTypeJson read a record through its field table. FlashTypeFromJson goes the
 * other way: it starts from zero or from RecordBytes, refuses unknown keys, then writes each field
 * after checking its type and range.
 */
#include "cli/settings_json.h"

#include <cstdio>

namespace viduza::cli {

using settings::FieldDef;
using settings::FieldKind;

// Bytes below 0x80 are copied; every other byte becomes two UTF-8 bytes, so 0xE9 becomes C3 A9.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool Utf8ToLatin1(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    // Only the two-byte forms of U+0080..U+00FF.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return false;
    // C2 gives 0x80..0xBF and C3 gives 0xC0..0xFF, so C3 A9 gives 0xE9 back.
    bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return true;
}

Json FieldsJson(std::span<const std::uint8_t> record, std::span<const FieldDef> fields) {
  Json object = Json::object();
  for (const FieldDef& f : fields) {
    const std::string name = Latin1ToUtf8(f.name);
    if (settings::IsTextKind(f.kind)) {
      object[name] = Latin1ToUtf8(settings::ReadText(record, f));
    } else {
      object[name] = settings::ReadNumber(record, f);
    }
  }
  return object;
}

Json FlashTypeJson(std::size_t index, settings::TConstFlashType record) {
  Json item = {{"index", index}};
  item.update(FieldsJson(record.Bytes(), settings::kTFlashTypeFields));
  std::string hex;
  for (const std::uint8_t b : record.Bytes()) {
    char buf[3];
    // Two lowercase digits per byte, in record order; ReadRecordBytes accepts either case.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(b));
    hex += buf;
  }
  item["RecordBytes"] = hex;
  return item;
}

namespace {

bool ReadRecordBytes(const Json& value, std::array<std::uint8_t, settings::kFlashTypeSize>& record,
                     std::string& error) {
  // The length is checked first, so the loop below always finds exactly two digits per record
  // byte.
  if (!value.is_string() || value.get_ref<const std::string&>().size() != 2 * record.size()) {
    error = "RecordBytes: not " + std::to_string(2 * record.size()) + " hexadecimal digits";
    return false;
  }
  const std::string& hex = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < record.size(); ++i) {
    unsigned byte = 0;
    for (std::size_t d = 0; d < 2; ++d) {
      const char c = hex[2 * i + d];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        error = "RecordBytes: not " + std::to_string(2 * record.size()) + " hexadecimal digits";
        return false;
      }
      byte = byte << 4 | digit;
    }
    record[i] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

std::uint64_t FieldLimit(const FieldDef& f) {
  // The largest value a field holds: a Bits field of 3 bits gives 7, a 2-byte field gives 65535.
  if (f.kind == FieldKind::Bits) return (1U << f.bitCount) - 1U;
  return (std::uint64_t{1} << (8 * settings::KindWidth(f.kind))) - 1U;
}

}  // namespace

// On a refusal the record may already hold RecordBytes and earlier fields, so only a true return
// leaves a usable record.
bool FlashTypeFromJson(const Json& json, std::array<std::uint8_t, settings::kFlashTypeSize>& record,
                       std::string& error) {
  if (!json.is_object()) {
    error = "a flash type is a JSON object of its fields";
    return false;
  }
  // Zeroed first so the bytes no field names are zero when RecordBytes is absent; when present,
  // RecordBytes overwrites all of them.
  record.fill(0);
  const bool whole = json.contains("RecordBytes");
  if (whole && !ReadRecordBytes(json["RecordBytes"], record, error)) return false;
  // Unknown keys are refused before any field is written, wherever they stand in the object.
  for (const auto& [key, value] : json.items()) {
    if (key == "index" || key == "RecordBytes") continue;
    if (settings::FindField(settings::kTFlashTypeFields, key) == nullptr) {
      error = "'" + key + "' is no field of a flash type";
      return false;
    }
  }
  for (const FieldDef& f : settings::kTFlashTypeFields) {
    const std::string name(f.name);
    if (!json.contains(name)) {
      // With RecordBytes, a missing field keeps the value its bytes already have.
      if (whole) continue;
      error = name + ": missing (without RecordBytes every field must be given)";
      return false;
    }
    const Json& value = json[name];
    if (settings::IsTextKind(f.kind)) {
      std::string bytes;
      if (!value.is_string() || !Utf8ToLatin1(value.get_ref<const std::string&>(), bytes) ||
          !settings::WriteText(record, f, bytes)) {
        error = name + ": not a text of at most " + std::to_string(f.width - 1) + " single-byte characters";
        return false;
      }
      continue;
    }
    // Negative, fractional and non-number values fail is_number_unsigned, so only values
    // 0..FieldLimit reach WriteNumber.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > FieldLimit(f)) {
      error = name + ": not a whole number 0.." + std::to_string(FieldLimit(f));
      return false;
    }
    settings::WriteNumber(record, f, static_cast<std::uint32_t>(value.get<std::uint64_t>()));
  }
  return true;
}

}  // namespace viduza::cli
