// The editors of the flash type table and the code store on the command
// line. Every change goes through the pages' models, by their rules, and
// the settings file is replaced as a whole only when every change of the
// command was taken: a refused value leaves the file as it was.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/settings_edit.h"
#include "cli/settings_json.h"
#include "platform/atomic_file.h"
#include "settings/code_config_model.h"
#include "settings/flash_config_model.h"

namespace viduza::cli {
namespace {

namespace fs = std::filesystem;
using settings::AdminEdit;
using settings::TSettingsImage;

constexpr const char* kUsage =
    "  settings flash-types FILE                       list the flash types\n"
    "  settings flash-type show FILE INDEX [--json]    one flash type, control by control (or as JSON)\n"
    "  settings flash-type add FILE NAME               append a flash type named NAME\n"
    "  settings flash-type add FILE --json RECORD.json append the flash type of RECORD.json (as show --json\n"
    "                                                  prints one)\n"
    "  settings flash-type set FILE INDEX FIELD=VALUE...  edit fields as the Flash Config page takes them\n"
    "  settings flash-type delete FILE INDEX\n"
    "  settings flash-type copy FILE FROM TO           copy flash type FROM over flash type TO\n"
    "  settings flash-type move FILE INDEX up|down\n"
    "  settings codes FILE                             list the code types\n"
    "  settings code load FILE INDEX IMAGE.img [--nor] load code into a code type, sealing every copy\n"
    "                                                  (NAND code unless --nor)\n"
    "  settings code save FILE INDEX OUT.img           write a code type's copies as loaded\n"
    "  settings code add FILE [NAME]\n"
    "  settings code delete FILE INDEX\n"
    "  settings code rename FILE INDEX NAME\n"
    "  settings code set FILE INDEX [CodeLength=N] [CodeCount=N]\n";

struct Command {
  std::string name;  // "flash-type set", for messages
  std::vector<std::string> args;
};

int Usage(const Command& c) {
  std::fprintf(stderr, "usage of viduza-cli settings %s:\n%s", c.name.c_str(), kUsage);
  return 2;
}

int Fail(const Command& c, const std::string& why) {
  std::fprintf(stderr, "viduza-cli settings %s: %s\n", c.name.c_str(), why.c_str());
  return 1;
}

// The settings file as the editors take it: exactly one image, so that
// nothing of a file of another kind is lost or made up by the rewrite.
std::optional<std::string> LoadImage(const std::string& path, TSettingsImage& image) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return "cannot open '" + path + "': no such file";
  if (!fs::is_regular_file(status)) return "'" + path + "' is not a regular file";
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return "cannot read '" + path + "'";
  if (size != TSettingsImage::kSize) {
    return "'" + path + "' is " + std::to_string(size) + " bytes, not " + std::to_string(TSettingsImage::kSize) +
           ": not a settings file to edit";
  }
  std::ifstream in(path, std::ios::binary);
  const auto bytes = image.Bytes();
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return "cannot read '" + path + "'";
  return std::nullopt;
}

std::optional<std::string> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
  platform::AtomicFileWriter writer;
  if (!writer.Begin(path) || !writer.Write(bytes) || !writer.Commit()) return writer.Error();
  return std::nullopt;
}

// A list index given on the command line.
std::optional<int> ParseIndex(const std::string& text, std::size_t count) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int index = std::stoi(text);
  if (static_cast<std::size_t>(index) >= count) return std::nullopt;
  return index;
}

std::string NoSuchEntry(const char* what, const std::string& text, std::size_t count) {
  return "'" + text + "' is no " + what + " of the list (it holds " + std::to_string(count) + ": 0.." +
         std::to_string(static_cast<int>(count) - 1) + ")";
}

// Loads FILE, runs `edit` on the image and saves it when the edit says so.
template <typename Edit>
int EditFile(const Command& c, const std::string& file, Edit edit) {
  TSettingsImage image;
  if (auto error = LoadImage(file, image)) return Fail(c, *error);
  std::string refusal;
  if (!edit(image, refusal)) return Fail(c, refusal);
  if (auto error = WriteWhole(file, image.Bytes())) return Fail(c, *error);
  return 0;
}

// --- flash types ------------------------------------------------------------

int FlashTypes(const Command& c) {
  if (c.args.size() != 1) return Usage(c);
  TSettingsImage image;
  if (auto error = LoadImage(c.args[0], image)) return Fail(c, *error);
  const std::vector<std::string> names = settings::FlashTypeNames(image);
  std::printf("%zu flash type(s)\n", names.size());
  for (std::size_t i = 0; i < names.size(); ++i) std::printf("[%zu] %s\n", i, names[i].c_str());
  return 0;
}

int FlashTypeShow(const Command& c) {
  bool json = false;
  std::vector<std::string> positional;
  for (const std::string& a : c.args) {
    if (a == "--json") {
      json = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage(c);
  TSettingsImage image;
  if (auto error = LoadImage(positional[0], image)) return Fail(c, *error);
  settings::FlashConfigModel model(image);
  const std::optional<int> index = ParseIndex(positional[1], model.Count());
  if (!index) return Fail(c, NoSuchEntry("flash type", positional[1], model.Count()));
  model.Select(*index);
  if (json) {
    const std::string out =
        FlashTypeJson(static_cast<std::size_t>(*index),
                      *std::as_const(image).FlashTypeRecord(static_cast<std::size_t>(*index)))
            .dump(2, ' ', true);
    std::printf("%s\n", out.c_str());
    return 0;
  }
  for (const settings::FlashControl& control : settings::FlashControls()) {
    std::printf("%-24.*s %s\n", static_cast<int>(control.name.size()), control.name.data(),
                model.Text(control).c_str());
  }
  return 0;
}

void PrintSelected(const settings::FlashConfigModel& model) {
  const int index = model.Selected();
  std::printf("flash type %d: %s\n", index, model.Names()[static_cast<std::size_t>(index)].c_str());
}

int FlashTypeAdd(const Command& c) {
  if (c.args.size() == 3 && c.args[1] == "--json") {
    std::ifstream in(c.args[2]);
    if (!in) return Fail(c, "cannot open '" + c.args[2] + "'");
    const Json json = Json::parse(in, nullptr, false);
    if (json.is_discarded()) return Fail(c, "'" + c.args[2] + "' is not JSON");
    settings::FlashConfigModel::Record record{};
    std::string error;
    if (!FlashTypeFromJson(json, record, error)) return Fail(c, "'" + c.args[2] + "': " + error);
    return EditFile(c, c.args[0], [&](TSettingsImage& image, std::string& refusal) {
      settings::FlashConfigModel model(image);
      const auto change = model.AddRecord(record);
      refusal = change.edit.refusal;
      if (change.edit) PrintSelected(model);
      return static_cast<bool>(change.edit);
    });
  }
  if (c.args.size() != 2 || c.args[1].starts_with("--")) return Usage(c);
  return EditFile(c, c.args[0], [&](TSettingsImage& image, std::string& refusal) {
    settings::FlashConfigModel model(image);
    AdminEdit edit = model.Add().edit;
    if (edit) edit = model.Edit("FlashNameEdit", c.args[1]);
    refusal = edit.refusal;
    if (edit) PrintSelected(model);
    return static_cast<bool>(edit);
  });
}

// Runs `op` on the flash type at args[1] of FILE args[0].
template <typename Op>
int OnFlashType(const Command& c, Op op) {
  return EditFile(c, c.args[0], [&](TSettingsImage& image, std::string& refusal) {
    settings::FlashConfigModel model(image);
    const std::optional<int> index = ParseIndex(c.args[1], model.Count());
    if (!index) {
      refusal = NoSuchEntry("flash type", c.args[1], model.Count());
      return false;
    }
    model.Select(*index);
    const AdminEdit edit = op(model);
    refusal = edit.refusal;
    return static_cast<bool>(edit);
  });
}

int FlashTypeSet(const Command& c) {
  if (c.args.size() < 3) return Usage(c);
  for (std::size_t i = 2; i < c.args.size(); ++i) {
    if (c.args[i].find('=') == std::string::npos) return Usage(c);
  }
  return OnFlashType(c, [&](settings::FlashConfigModel& model) {
    for (std::size_t i = 2; i < c.args.size(); ++i) {
      const std::size_t eq = c.args[i].find('=');
      const AdminEdit edit = model.Edit(c.args[i].substr(0, eq), c.args[i].substr(eq + 1));
      if (!edit) return edit;
    }
    return AdminEdit::Taken();
  });
}

int FlashTypeDelete(const Command& c) {
  if (c.args.size() != 2) return Usage(c);
  return OnFlashType(c, [](settings::FlashConfigModel& model) { return model.Delete().edit; });
}

int FlashTypeCopy(const Command& c) {
  if (c.args.size() != 3) return Usage(c);
  return OnFlashType(c, [&](settings::FlashConfigModel& model) {
    if (AdminEdit copied = model.Copy(); !copied) return copied;
    const std::optional<int> to = ParseIndex(c.args[2], model.Count());
    if (!to) return AdminEdit::Refused(NoSuchEntry("flash type", c.args[2], model.Count()));
    model.Select(*to);
    return model.Paste();
  });
}

int FlashTypeMove(const Command& c) {
  if (c.args.size() != 3 || (c.args[2] != "up" && c.args[2] != "down")) return Usage(c);
  return OnFlashType(c, [&](settings::FlashConfigModel& model) {
    return c.args[2] == "up" ? model.MoveUp().edit : model.MoveDown().edit;
  });
}

// --- code store ---------------------------------------------------------------

int Codes(const Command& c) {
  if (c.args.size() != 1) return Usage(c);
  TSettingsImage image;
  if (auto error = LoadImage(c.args[0], image)) return Fail(c, *error);
  settings::CodeConfigModel model(image);
  std::printf("%zu code type(s)\n", model.Count());
  for (std::size_t i = 0; i < model.Count(); ++i) {
    model.Select(static_cast<int>(i));
    std::printf("[%zu] %s  CodeLength=%s  CodeCount=%s\n", i, model.Name().c_str(), model.CodeLengthText().c_str(),
                model.CodeCountText().c_str());
  }
  return 0;
}

template <typename Op>
int OnCodeType(const Command& c, Op op) {
  return EditFile(c, c.args[0], [&](TSettingsImage& image, std::string& refusal) {
    settings::CodeConfigModel model(image);
    const std::optional<int> index = ParseIndex(c.args[1], model.Count());
    if (!index) {
      refusal = NoSuchEntry("code type", c.args[1], model.Count());
      return false;
    }
    model.Select(*index);
    const AdminEdit edit = op(model);
    refusal = edit.refusal;
    return static_cast<bool>(edit);
  });
}

int CodeLoad(const Command& c) {
  std::vector<std::string> positional;
  bool nor = false;
  for (const std::string& a : c.args) {
    if (a == "--nor") {
      nor = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) return Usage(c);
  const Command plain{c.name, positional};
  return OnCodeType(plain, [&](settings::CodeConfigModel& model) {
    return model.Load(positional[2], nor ? settings::CodeSealKind::Nor : settings::CodeSealKind::Nand);
  });
}

int CodeSave(const Command& c) {
  if (c.args.size() != 3) return Usage(c);
  TSettingsImage image;
  if (auto error = LoadImage(c.args[0], image)) return Fail(c, *error);
  settings::CodeConfigModel model(image);
  const std::optional<int> index = ParseIndex(c.args[1], model.Count());
  if (!index) return Fail(c, NoSuchEntry("code type", c.args[1], model.Count()));
  model.Select(*index);
  if (model.Code().empty()) return Fail(c, "code type " + c.args[1] + " holds no code (CodeLength or CodeCount 0)");
  if (auto error = WriteWhole(c.args[2], model.Code())) return Fail(c, *error);
  return 0;
}

int CodeAdd(const Command& c) {
  if (c.args.empty() || c.args.size() > 2) return Usage(c);
  return EditFile(c, c.args[0], [&](TSettingsImage& image, std::string& refusal) {
    settings::CodeConfigModel model(image);
    AdminEdit edit = model.Add();
    if (edit && c.args.size() == 2) edit = model.Rename(c.args[1]);
    refusal = edit.refusal;
    if (edit) std::printf("code type %d: %s\n", model.Selected(), model.Name().c_str());
    return static_cast<bool>(edit);
  });
}

int CodeDelete(const Command& c) {
  if (c.args.size() != 2) return Usage(c);
  return OnCodeType(c, [&](settings::CodeConfigModel& model) {
    const settings::CodeConfigModel::DeleteOutcome outcome = model.Delete();
    for (const std::size_t flash : outcome.withoutCode) {
      std::fprintf(stderr, "viduza-cli settings %s: flash type %zu used the deleted code and now has none\n",
                   c.name.c_str(), flash);
    }
    return outcome.edit;
  });
}

int CodeRename(const Command& c) {
  if (c.args.size() != 3) return Usage(c);
  return OnCodeType(c, [&](settings::CodeConfigModel& model) { return model.Rename(c.args[2]); });
}

int CodeSet(const Command& c) {
  if (c.args.size() < 3) return Usage(c);
  for (std::size_t i = 2; i < c.args.size(); ++i) {
    if (!c.args[i].starts_with("CodeLength=") && !c.args[i].starts_with("CodeCount=")) return Usage(c);
  }
  return OnCodeType(c, [&](settings::CodeConfigModel& model) {
    for (std::size_t i = 2; i < c.args.size(); ++i) {
      const std::size_t eq = c.args[i].find('=');
      const std::string value = c.args[i].substr(eq + 1);
      const AdminEdit edit =
          c.args[i].starts_with("CodeLength=") ? model.SetCodeLength(value) : model.SetCodeCount(value);
      if (!edit) return edit;
    }
    return AdminEdit::Taken();
  });
}

struct Entry {
  const char* group;
  const char* verb;  // "" for the list commands
  int (*run)(const Command&);
};

constexpr Entry kEntries[] = {
    {"flash-types", "", FlashTypes},         {"flash-type", "show", FlashTypeShow},
    {"flash-type", "add", FlashTypeAdd},     {"flash-type", "set", FlashTypeSet},
    {"flash-type", "delete", FlashTypeDelete}, {"flash-type", "copy", FlashTypeCopy},
    {"flash-type", "move", FlashTypeMove},   {"codes", "", Codes},
    {"code", "load", CodeLoad},              {"code", "save", CodeSave},
    {"code", "add", CodeAdd},                {"code", "delete", CodeDelete},
    {"code", "rename", CodeRename},          {"code", "set", CodeSet},
};

}  // namespace

bool IsSettingsEditCommand(std::string_view name) {
  return name == "flash-types" || name == "flash-type" || name == "codes" || name == "code";
}

const char* SettingsEditUsage() { return kUsage; }

int RunSettingsEdit(const std::vector<std::string>& args) {
  const std::string& group = args[0];
  const bool hasVerb = group == "flash-type" || group == "code";
  const std::string verb = hasVerb && args.size() > 1 ? args[1] : "";
  for (const Entry& e : kEntries) {
    if (group != e.group || verb != e.verb) continue;
    const std::size_t skip = hasVerb ? 2 : 1;
    Command command{hasVerb ? group + " " + verb : group, {args.begin() + static_cast<std::ptrdiff_t>(skip), args.end()}};
    if (command.args.empty()) return Usage(command);
    return e.run(command);
  }
  return Usage(Command{group, {}});
}

}  // namespace viduza::cli
