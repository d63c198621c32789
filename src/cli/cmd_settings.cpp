// viduza-cli settings: decodes a settings file, or writes a default one.
//
//   settings show FILE [--json]   the production configuration, the code
//                                 types and flash types of the two lists and
//                                 the tail, by field name
//   settings new FILE             writes a default (all-zero) settings file
//
// A file that is not exactly 531,318 bytes is decoded the way the program
// loads it (missing bytes read as zero, bytes beyond the image ignored), with a
// warning on stderr; a file that cannot be opened is an error.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_registry.h"
#include "platform/atomic_file.h"
#include "settings/product_config_rules.h"
#include "settings/settings_image.h"

namespace viduza::cli {
namespace {

using settings::FieldDef;
using settings::FieldKind;
using settings::TSettingsImage;

// Texts in the settings file are single-byte ANSI strings whose code page the
// file does not record. JSON strings carry each byte >= 0x80 as the code point
// of the same value (\u0080..\u00ff, i.e. read as Latin-1), so every byte
// stays recoverable; control characters, quotes and backslashes are escaped.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Plain output shows a text in double quotes with bytes outside printable
// ASCII as \xNN.
std::string PlainString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

struct Decoded {
  TSettingsImage image;
  std::uintmax_t fileSize = 0;
};

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

// One record's fields: "name": value pairs (JSON) or aligned lines (plain).
void EmitFields(std::string& out, std::span<const std::uint8_t> record, std::span<const FieldDef> fields, bool json,
                const std::string& indent) {
  bool first = true;
  for (const FieldDef& f : fields) {
    std::string value;
    if (settings::IsTextKind(f.kind)) {
      const std::string text = settings::ReadText(record, f);
      value = json ? JsonString(text) : PlainString(text);
    } else {
      const std::uint32_t n = settings::ReadNumber(record, f);
      value = std::to_string(n);
      if (!json && f.kind != FieldKind::Bits && n > 9) value += " (" + Hex(n) + ")";
    }
    if (json) {
      out += (first ? "" : ",\n") + indent + JsonString(f.name) + ": " + value;
    } else {
      char name[40];
      std::snprintf(name, sizeof name, "%-22.*s", static_cast<int>(f.name.size()), f.name.data());
      out += indent + name + " " + value + "\n";
    }
    first = false;
  }
}

std::string ShowJson(const Decoded& d, const std::string& path) {
  const TSettingsImage& image = d.image;
  std::string out = "{\n";
  out += "  \"file\": " + JsonString(path) + ",\n";
  out += "  \"size\": " + std::to_string(d.fileSize) + ",\n";

  const auto config = image.ProductConfig();
  out += "  \"TProductConfig\": {\n";
  EmitFields(out, config.Bytes(), settings::kTProductConfigFields, true, "    ");
  out += ",\n    \"VendorCodeValue\": " + std::to_string(settings::VendorCodeValue(config));
  out += ",\n    \"ProductCodeValue\": " + std::to_string(settings::ProductCodeValue(config));
  out += "\n  },\n";

  out += "  \"CodeTypeList\": [";
  const std::size_t codeTypes = settings::CodeTypeListLength(image);
  for (std::size_t i = 0; i < codeTypes; ++i) {
    out += std::string(i ? "," : "") + "\n    {\n      \"index\": " + std::to_string(i) + ",\n";
    EmitFields(out, image.CodeTypeRecord(i)->Bytes(), settings::kTCodeTypeFields, true, "      ");
    out += "\n    }";
  }
  out += codeTypes ? "\n  ],\n" : "],\n";

  out += "  \"FlashNameList\": [";
  const std::size_t flashTypes = settings::FlashTypeListLength(image);
  for (std::size_t i = 0; i < flashTypes; ++i) {
    out += std::string(i ? "," : "") + "\n    {\n      \"index\": " + std::to_string(i) + ",\n";
    EmitFields(out, image.FlashTypeRecord(i)->Bytes(), settings::kTFlashTypeFields, true, "      ");
    out += "\n    }";
  }
  out += flashTypes ? "\n  ],\n" : "],\n";

  out += "  \"TSettingsTail\": {\n";
  EmitFields(out, image.Tail().Bytes(), settings::kTSettingsTailFields, true, "    ");
  out += "\n  }\n}\n";
  return out;
}

std::string ShowPlain(const Decoded& d, const std::string& path) {
  const TSettingsImage& image = d.image;
  std::string out = "Settings file " + path + " (" + std::to_string(d.fileSize) + " bytes)\n\n";

  const auto config = image.ProductConfig();
  out += "TProductConfig\n";
  EmitFields(out, config.Bytes(), settings::kTProductConfigFields, false, "  ");
  out += "  USB IDs read as          vendor " + std::to_string(settings::VendorCodeValue(config)) + ", product " +
         std::to_string(settings::ProductCodeValue(config)) + "\n\n";

  const std::size_t codeTypes = settings::CodeTypeListLength(image);
  out += "CodeTypeList: " + std::to_string(codeTypes) + " code type(s)\n";
  for (std::size_t i = 0; i < codeTypes; ++i) {
    const auto code = *image.CodeTypeRecord(i);
    out += "  [" + std::to_string(i) + "] " + PlainString(code.Name()) +
           "  CodeLength=" + std::to_string(code.CodeLength()) + "  CodeCount=" + std::to_string(code.CodeCount()) +
           "\n";
  }

  const std::size_t flashTypes = settings::FlashTypeListLength(image);
  out += "\nFlashNameList: " + std::to_string(flashTypes) + " flash type(s)\n";
  for (std::size_t i = 0; i < flashTypes; ++i) {
    const auto flash = *image.FlashTypeRecord(i);
    out += "  [" + std::to_string(i) + "] " + PlainString(flash.FlashNameEdit()) + "\n";
    EmitFields(out, flash.Bytes(), settings::kTFlashTypeFields, false, "      ");
  }

  out += "\nTSettingsTail\n";
  EmitFields(out, image.Tail().Bytes(), settings::kTSettingsTailFields, false, "  ");
  return out;
}

int Show(const std::vector<std::string>& args) {
  std::string path;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      std::fprintf(stderr, "viduza-cli settings show: unexpected argument '%s'\n", a.c_str());
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: viduza-cli settings show FILE [--json]\n");
    return 2;
  }

  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    std::fprintf(stderr, "viduza-cli settings show: cannot open '%s': no such file\n", path.c_str());
    return 1;
  }
  if (!std::filesystem::is_regular_file(status)) {
    std::fprintf(stderr, "viduza-cli settings show: '%s' is not a regular file\n", path.c_str());
    return 1;
  }
  Decoded d;
  d.fileSize = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    std::fprintf(stderr, "viduza-cli settings show: cannot read '%s'\n", path.c_str());
    return 1;
  }
  const auto bytes = d.image.Bytes();
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    std::fprintf(stderr, "viduza-cli settings show: cannot read '%s'\n", path.c_str());
    return 1;
  }
  if (d.fileSize != TSettingsImage::kSize) {
    std::fprintf(stderr,
                 "viduza-cli settings show: warning: '%s' is %ju bytes, not %zu; decoded as the program loads it "
                 "(%s)\n",
                 path.c_str(), d.fileSize, TSettingsImage::kSize,
                 d.fileSize < TSettingsImage::kSize ? "the missing bytes read as zero" : "the extra bytes are ignored");
  }
  const std::string out = json ? ShowJson(d, path) : ShowPlain(d, path);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int New(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "usage: viduza-cli settings new FILE\n");
    return 2;
  }
  const std::string& path = args[0];
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    std::fprintf(stderr, "viduza-cli settings new: '%s' exists; not replaced\n", path.c_str());
    return 1;
  }
  const TSettingsImage image;
  platform::AtomicFileWriter writer;
  if (!writer.Begin(path) || !writer.Write(image.Bytes()) || !writer.Commit()) {
    std::fprintf(stderr, "viduza-cli settings new: %s\n", writer.Error().c_str());
    return 1;
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "show") return Show({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "new") return New({args.begin() + 1, args.end()});
  std::fprintf(stderr, "usage: viduza-cli settings show FILE [--json] | settings new FILE\n");
  return 2;
}

const CommandRegistration kRegistration("settings", {"settings show FILE [--json] | new FILE",
                                                     "decode a settings file, or write a default one", Run});

}  // namespace
}  // namespace viduza::cli
