#pragma once
// The JSON form of settings records that "settings show --json" prints and
// "settings flash-type add --json" reads back: one key per field, by name,
// in the record's order. Texts of the settings file are single-byte strings
// whose code page the file does not record; JSON carries each byte as the
// code point of the same value (U+0000..U+00FF), so every byte survives.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/field_table.h"
#include "settings/flash_type.h"

namespace viduza::cli {

using Json = nlohmann::ordered_json;

std::string Latin1ToUtf8(std::string_view bytes);
// False when the text holds a code point above U+00FF or is not UTF-8.
bool Utf8ToLatin1(std::string_view text, std::string& bytes);

// One record's fields by name, in the record's order.
Json FieldsJson(std::span<const std::uint8_t> record, std::span<const settings::FieldDef> fields);

// A flash type as one item of the list: its index, its fields, and
// "RecordBytes", all 238 bytes in hexadecimal, which carries the bytes no
// field names as well.
Json FlashTypeJson(std::size_t index, settings::TConstFlashType record);

// A flash type from that form. With "RecordBytes" the record starts from
// those bytes and the fields given change it; without, every field must be
// given and the bytes no field names are zero. "index" is ignored. A key
// that is no field, a value of the wrong type or one that does not fit its
// field is refused with `error` set.
bool FlashTypeFromJson(const Json& json, std::array<std::uint8_t, settings::kFlashTypeSize>& record,
                       std::string& error);

}  // namespace viduza::cli
