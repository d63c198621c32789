// viduza-cli settings: decodes a settings file, or writes a default one.
// The flash type and code store editors are in cmd_settings_edit.cpp.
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
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_parse.h"
#include "cli/command_registry.h"
#include "cli/settings_edit.h"
#include "cli/settings_json.h"
#include "platform/atomic_file.h"
#include "settings/product_config_rules.h"
#include "settings/settings_image.h"

namespace viduza::cli {
namespace {

using settings::FieldDef;
using settings::FieldKind;
using settings::TSettingsImage;

// Plain output shows a text in double quotes with bytes outside printable
// ASCII as \xNN.
std::string PlainString(std::string_view text) {
  // Each byte below 0x20, at or above 0x7F, or a quote or backslash is written as \xNN, so a tab
  // becomes \x09 and a quote \x22; escaping the quote and the backslash keeps the closing quote
  // the only bare one.
  std::string out = "\"";
  for (const char ch : text) {
    // The cast to unsigned char makes bytes at or above 0x80 compare as 128..255 rather than as
    // negative values.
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

// The image together with the size the file had on disk, which can differ from the image size;
// both output forms report that size.
struct Decoded {
  TSettingsImage image;
  std::uintmax_t fileSize = 0;
};

// Upper-case hex with a 0x prefix, so 255 gives "0xFF".
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

// One record's fields as aligned lines.
void EmitPlainFields(std::string& out, std::span<const std::uint8_t> record, std::span<const FieldDef> fields,
                     const std::string& indent) {
  for (const FieldDef& f : fields) {
    std::string value;
    // Text kinds are quoted and escaped by PlainString; every other kind is read as one unsigned
    // number.
    if (settings::IsTextKind(f.kind)) {
      value = PlainString(settings::ReadText(record, f));
    } else {
      const std::uint32_t n = settings::ReadNumber(record, f);
      value = std::to_string(n);
      // Values up to 9 read the same in decimal and hex, so only larger ones get the hex form,
      // e.g. 300 becomes "300 (0x12C)"; Bits fields never get it.
      if (f.kind != FieldKind::Bits && n > 9) value += " (" + Hex(n) + ")";
    }
    char name[40];
    // The precision limits printing to the view's own length, since a string_view need not end in
    // a NUL; names are left-aligned and padded to 22 columns.
    std::snprintf(name, sizeof name, "%-22.*s", static_cast<int>(f.name.size()), f.name.data());
    out += indent + name + " " + value + "\n";
  }
}

// A list's records, each with its index first.
Json ListJson(std::size_t length, const auto& record, std::span<const FieldDef> fields) {
  // `record` maps an index to that record's bytes, so one function serves any list.
  Json list = Json::array();
  for (std::size_t i = 0; i < length; ++i) {
    Json item = {{"index", i}};
    // The record's fields are merged into the object that already holds its index.
    item.update(FieldsJson(record(i), fields));
    list.push_back(std::move(item));
  }
  return list;
}

Json FlashTypesJson(const TSettingsImage& image) {
  Json list = Json::array();
  for (std::size_t i = 0; i < settings::FlashTypeListLength(image); ++i) {
    // Flash types go through FlashTypeJson rather than ListJson, which gives the same form
    // flash-type show --json prints.
    list.push_back(FlashTypeJson(i, *image.FlashTypeRecord(i)));
  }
  return list;
}

std::string ShowJson(const Decoded& d, const std::string& path) {
  const TSettingsImage& image = d.image;
  const auto config = image.ProductConfig();
  // The product configuration's raw fields, plus the vendor and product values computed from them.
  Json productConfig = FieldsJson(config.Bytes(), settings::kTProductConfigFields);
  productConfig["VendorCodeValue"] = settings::VendorCodeValue(config);
  productConfig["ProductCodeValue"] = settings::ProductCodeValue(config);
  // The path is converted with Latin1ToUtf8 before it goes into the JSON.
  const Json json = {
      {"file", Latin1ToUtf8(path)},
      {"size", d.fileSize},
      {"TProductConfig", std::move(productConfig)},
      {"CodeTypeList", ListJson(settings::CodeTypeListLength(image),
                                [&](std::size_t i) { return image.CodeTypeRecord(i)->Bytes(); },
                                settings::kTCodeTypeFields)},
      {"FlashNameList", FlashTypesJson(image)},
      {"TSettingsTail", FieldsJson(image.Tail().Bytes(), settings::kTSettingsTailFields)}};
  // The output is indented by two spaces, and non-ASCII characters are escaped.
  return json.dump(2, ' ', true) + "\n";
}

std::string ShowPlain(const Decoded& d, const std::string& path) {
  const TSettingsImage& image = d.image;
  // The size shown is the file's, not the image's.
  std::string out = "Settings file " + path + " (" + std::to_string(d.fileSize) + " bytes)\n\n";

  const auto config = image.ProductConfig();
  out += "TProductConfig\n";
  EmitPlainFields(out, config.Bytes(), settings::kTProductConfigFields, "  ");
  out += "  USB IDs read as          vendor " + std::to_string(settings::VendorCodeValue(config)) + ", product " +
         std::to_string(settings::ProductCodeValue(config)) + "\n\n";

  const std::size_t codeTypes = settings::CodeTypeListLength(image);
  out += "CodeTypeList: " + std::to_string(codeTypes) + " code type(s)\n";
  for (std::size_t i = 0; i < codeTypes; ++i) {
    // The record is copied out of the image before its name and sizes are read.
    const auto code = *image.CodeTypeRecord(i);
    out += "  [" + std::to_string(i) + "] " + PlainString(code.Name()) +
           "  CodeLength=" + std::to_string(code.CodeLength()) + "  CodeCount=" + std::to_string(code.CodeCount()) +
           "\n";
  }

  const std::size_t flashTypes = settings::FlashTypeListLength(image);
  out += "\nFlashNameList: " + std::to_string(flashTypes) + " flash type(s)\n";
  for (std::size_t i = 0; i < flashTypes; ++i) {
    const auto flash = *image.FlashTypeRecord(i);
    // Each flash type's name heads its block, and its fields follow with a deeper indent.
    out += "  [" + std::to_string(i) + "] " + PlainString(flash.FlashNameEdit()) + "\n";
    EmitPlainFields(out, flash.Bytes(), settings::kTFlashTypeFields, "      ");
  }

  out += "\nTSettingsTail\n";
  EmitPlainFields(out, image.Tail().Bytes(), settings::kTSettingsTailFields, "  ");
  return out;
}

int Show(const std::string& path, bool json) {
  std::error_code ec;
  // This status call takes an error code and does not throw; on failure exists() on the result is
  // false, so an unreadable path is reported as missing.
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
  // An error from file_size is checked together with the stream below.
  d.fileSize = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    std::fprintf(stderr, "viduza-cli settings show: cannot read '%s'\n", path.c_str());
    return 1;
  }
  const auto bytes = d.image.Bytes();
  // At most one image's worth is read into the default image. A short file sets failbit but not
  // badbit, so its unread bytes keep their default value, and bytes past the image are never read.
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Only badbit counts as an error here, because reaching end-of-file on a short file is expected.
  if (in.bad()) {
    std::fprintf(stderr, "viduza-cli settings show: cannot read '%s'\n", path.c_str());
    return 1;
  }
  // A size mismatch only warns, and on stderr, so stdout holds just the decode.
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

int New(const std::string& path) {
  std::error_code ec;
  // symlink_status counts a link as existing even when its target does not, so no link is followed
  // and overwritten.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    std::fprintf(stderr, "viduza-cli settings new: '%s' exists; not replaced\n", path.c_str());
    return 1;
  }
  // A default-constructed image is written as it is.
  const TSettingsImage image;
  platform::AtomicFileWriter writer;
  // The writer stops at the first failed step and reports that step's error.
  if (!writer.Begin(path) || !writer.Write(image.Bytes()) || !writer.Commit()) {
    std::fprintf(stderr, "viduza-cli settings new: %s\n", writer.Error().c_str());
    return 1;
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  CLI::App command{"Decodes a settings file, writes a default one, or edits its flash types and code store.",
                   "viduza-cli settings"};
  // Parsing accepts zero subcommands; the final callback below then refuses that case.
  command.require_subcommand(0, 1);
  std::function<int()> run;
  std::string path;
  bool json = false;
  CLI::App* show = command.add_subcommand("show", "decode a settings file by field name");
  show->add_option("FILE", path, "the settings file")->required();
  show->add_flag("--json", json, "as JSON");
  // The subcommand only chooses what to run. The lambda captures path and json by reference and
  // runs after parsing, while both locals still live.
  show->final_callback([&] { run = [&] { return Show(path, json); }; });
  CLI::App* made = command.add_subcommand("new", "write a default (all-zero) settings file");
  made->add_option("FILE", path, "the new file; an existing one is not replaced")->required();
  made->final_callback([&] { run = [&] { return New(path); }; });
  AddSettingsEditCommands(command, run);
  // Checked after the words left over, so that a mistyped subcommand is named.
  command.final_callback([&] {
    // A parse with no subcommand leaves run empty, and that is refused here.
    if (!run) throw CLI::RequiredError::Subcommand(1);
  });
  // A status from ParseArguments ends the command without running anything.
  if (const auto status = ParseArguments(command, args)) return *status;
  return run();
}

// Registers Run under the word settings, with its usage and summary text.
const CommandRegistration kRegistration("settings",
                                        {"settings show FILE [--json] | new FILE | flash-types | flash-type ... | "
                                         "codes | code ...",
                                         "decode a settings file, write a default one, or edit its flash types and "
                                         "code store",
                                         Run});

}  // namespace
}  // namespace viduza::cli
