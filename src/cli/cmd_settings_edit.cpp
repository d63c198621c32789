// The editors of the flash type table and the code store on the command
// line. Every change goes through the pages' models, by their rules, and
// the settings file is replaced as a whole only when every change of the
// command was taken: a refused value leaves the file as it was.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// The words of an editor's command line; each editor uses those it takes.
struct Words {
  // The settings file; each editor's FILE positional comes first on its command line.
  std::string file;
  std::string index;                     // INDEX, or FROM of copy
  std::string other;                     // NAME, TO, up|down, IMAGE.img or OUT.img
  std::vector<std::string> assignments;  // FIELD=VALUE...
  std::string record;                    // flash-type add --json RECORD.json
  bool json = false;                     // flash-type show --json
  bool nor = false;                      // code load --nor
};

// The command's name plus a copy of the parsed words, built when the chosen subcommand runs.
struct Command {
  std::string name;  // "flash-type set", for messages
  Words w;
};

// Prints the reason, prefixed with the command name, and returns 1, the exit status of every
// failure.
int Fail(const Command& c, const std::string& why) {
  std::fprintf(stderr, "viduza-cli settings %s: %s\n", c.name.c_str(), why.c_str());
  return 1;
}

// The settings file as the editors take it: exactly one image, so that
// nothing of a file of another kind is lost or made up by the rewrite.
std::optional<std::string> LoadImage(const std::string& path, TSettingsImage& image) {
  // Unlike settings show, this refuses any size other than kSize. A missing path, a non-regular
  // file and an unreadable size each get their own message, and nullopt means the image is loaded.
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
  // Because the size was checked first, a failed read here means the file could not be read in
  // full.
  if (!in) return "cannot read '" + path + "'";
  return std::nullopt;
}

std::optional<std::string> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
  platform::AtomicFileWriter writer;
  // Begin, Write and Commit run in order; the first failure's message is returned, and nullopt
  // means success.
  if (!writer.Begin(path) || !writer.Write(bytes) || !writer.Commit()) return writer.Error();
  return std::nullopt;
}

// A list index given on the command line.
std::optional<int> ParseIndex(const std::string& text, std::size_t count) {
  // Only plain digits, at most three of them, are taken, so stoi cannot overflow and signs, spaces
  // and "0x" forms are refused; "007" reads as 7.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int index = std::stoi(text);
  // The index must fall inside the list as loaded, so a list of 3 takes 0 to 2 and an empty list
  // takes none.
  if (static_cast<std::size_t>(index) >= count) return std::nullopt;
  return index;
}

std::string NoSuchEntry(const char* what, const std::string& text, std::size_t count) {
  // The message names the range: text "5" with count 3 gives "'5' is no flash type of the list (it
  // holds 3: 0..2)".
  return "'" + text + "' is no " + what + " of the list (it holds " + std::to_string(count) + ": 0.." +
         std::to_string(static_cast<int>(count) - 1) + ")";
}

// Loads FILE, runs `edit` on the image and saves it when the edit says so.
template <typename Edit>
int EditFile(const Command& c, const std::string& file, Edit edit) {
  // The edit runs on an in-memory image, and the file is rewritten only after the edit returns
  // true, so a refusal anywhere in it leaves the file untouched.
  TSettingsImage image;
  if (auto error = LoadImage(file, image)) return Fail(c, *error);
  std::string refusal;
  // When `edit` returns false, it has filled `refusal` with the reason.
  if (!edit(image, refusal)) return Fail(c, refusal);
  if (auto error = WriteWhole(file, image.Bytes())) return Fail(c, *error);
  return 0;
}

// --- flash types ------------------------------------------------------------

int FlashTypes(const Command& c) {
  // Read only: lists the names without writing the file.
  TSettingsImage image;
  if (auto error = LoadImage(c.w.file, image)) return Fail(c, *error);
  const std::vector<std::string> names = settings::FlashTypeNames(image);
  std::printf("%zu flash type(s)\n", names.size());
  for (std::size_t i = 0; i < names.size(); ++i) std::printf("[%zu] %s\n", i, names[i].c_str());
  return 0;
}

int FlashTypeShow(const Command& c) {
  TSettingsImage image;
  if (auto error = LoadImage(c.w.file, image)) return Fail(c, *error);
  settings::FlashConfigModel model(image);
  // The index is checked against the model's Count for this file.
  const std::optional<int> index = ParseIndex(c.w.index, model.Count());
  if (!index) return Fail(c, NoSuchEntry("flash type", c.w.index, model.Count()));
  model.Select(*index);
  if (c.w.json) {
    // std::as_const picks the const FlashTypeRecord, so the image is only read; this JSON is the
    // form flash-type add --json takes.
    const std::string out =
        FlashTypeJson(static_cast<std::size_t>(*index),
                      *std::as_const(image).FlashTypeRecord(static_cast<std::size_t>(*index)))
            .dump(2, ' ', true);
    std::printf("%s\n", out.c_str());
    return 0;
  }
  // Plain output prints each control's name, padded to 24 columns, and the text the model shows
  // for the selected entry.
  for (const settings::FlashControl& control : settings::FlashControls()) {
    std::printf("%-24.*s %s\n", static_cast<int>(control.name.size()), control.name.data(),
                model.Text(control).c_str());
  }
  return 0;
}

void PrintSelected(const settings::FlashConfigModel& model) {
  // Prints whichever entry the model has selected, by index and name.
  const int index = model.Selected();
  std::printf("flash type %d: %s\n", index, model.Names()[static_cast<std::size_t>(index)].c_str());
}

int FlashTypeAdd(const Command& c) {
  // With --json, the record file is read and converted before the settings file is loaded, so a
  // bad record fails without touching the settings file.
  if (!c.w.record.empty()) {
    std::ifstream in(c.w.record);
    if (!in) return Fail(c, "cannot open '" + c.w.record + "'");
    // Parsing without exceptions yields a discarded value on malformed input, which is checked
    // next.
    const Json json = Json::parse(in, nullptr, false);
    if (json.is_discarded()) return Fail(c, "'" + c.w.record + "' is not JSON");
    settings::FlashConfigModel::Record record{};
    std::string error;
    if (!FlashTypeFromJson(json, record, error)) return Fail(c, "'" + c.w.record + "': " + error);
    return EditFile(c, c.w.file, [&](TSettingsImage& image, std::string& refusal) {
      settings::FlashConfigModel model(image);
      const auto change = model.AddRecord(record);
      // The model's refusal text is passed on whether or not the add was taken.
      refusal = change.edit.refusal;
      if (change.edit) PrintSelected(model);
      return static_cast<bool>(change.edit);
    });
  }
  // Without --json, an entry is added and then named through the same FlashNameEdit control the
  // page uses.
  return EditFile(c, c.w.file, [&](TSettingsImage& image, std::string& refusal) {
    settings::FlashConfigModel model(image);
    AdminEdit edit = model.Add().edit;
    // The name is applied only if the add was taken; a refused name refuses the whole command, so
    // the added entry is never saved.
    if (edit) edit = model.Edit("FlashNameEdit", c.w.other);
    refusal = edit.refusal;
    if (edit) PrintSelected(model);
    return static_cast<bool>(edit);
  });
}

// Runs `op` on the flash type INDEX of FILE.
template <typename Op>
int OnFlashType(const Command& c, Op op) {
  return EditFile(c, c.w.file, [&](TSettingsImage& image, std::string& refusal) {
    settings::FlashConfigModel model(image);
    // The index is checked against this file's list, because the count is known only once the file
    // is loaded.
    const std::optional<int> index = ParseIndex(c.w.index, model.Count());
    if (!index) {
      refusal = NoSuchEntry("flash type", c.w.index, model.Count());
      return false;
    }
    // Every op works on the selected entry.
    model.Select(*index);
    const AdminEdit edit = op(model);
    refusal = edit.refusal;
    return static_cast<bool>(edit);
  });
}

int FlashTypeSet(const Command& c) {
  return OnFlashType(c, [&](settings::FlashConfigModel& model) {
    // Assignments are applied in the order given. The first refused one ends the loop with its
    // refusal, so none of them is saved.
    for (const std::string& assignment : c.w.assignments) {
      const std::size_t eq = assignment.find('=');
      // The validator on FIELD=VALUE guarantees an '='; the split is at the first one, so
      // "FlashNameEdit=a=b" sets FlashNameEdit to "a=b".
      const AdminEdit edit = model.Edit(assignment.substr(0, eq), assignment.substr(eq + 1));
      if (!edit) return edit;
    }
    return AdminEdit::Taken();
  });
}

int FlashTypeDelete(const Command& c) {
  return OnFlashType(c, [](settings::FlashConfigModel& model) { return model.Delete().edit; });
}

int FlashTypeCopy(const Command& c) {
  return OnFlashType(c, [&](settings::FlashConfigModel& model) {
    // Copy takes the selected FROM entry. Only once the copy is taken is TO parsed, against the
    // count after copying, and then selected to paste over.
    if (AdminEdit copied = model.Copy(); !copied) return copied;
    const std::optional<int> to = ParseIndex(c.w.other, model.Count());
    if (!to) return AdminEdit::Refused(NoSuchEntry("flash type", c.w.other, model.Count()));
    model.Select(*to);
    return model.Paste();
  });
}

int FlashTypeMove(const Command& c) {
  return OnFlashType(c, [&](settings::FlashConfigModel& model) {
    // DIRECTION is limited to up or down by its check, so anything but "up" moves down.
    return c.w.other == "up" ? model.MoveUp().edit : model.MoveDown().edit;
  });
}

// --- code store ---------------------------------------------------------------

int Codes(const Command& c) {
  TSettingsImage image;
  if (auto error = LoadImage(c.w.file, image)) return Fail(c, *error);
  // Each entry is selected in turn, because the model gives name and size texts for the selected
  // entry.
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
  return EditFile(c, c.w.file, [&](TSettingsImage& image, std::string& refusal) {
    settings::CodeConfigModel model(image);
    const std::optional<int> index = ParseIndex(c.w.index, model.Count());
    if (!index) {
      refusal = NoSuchEntry("code type", c.w.index, model.Count());
      return false;
    }
    model.Select(*index);
    const AdminEdit edit = op(model);
    refusal = edit.refusal;
    return static_cast<bool>(edit);
  });
}

int CodeLoad(const Command& c) {
  return OnCodeType(c, [&](settings::CodeConfigModel& model) {
    // IMAGE.img is loaded as NOR code with --nor and as NAND code otherwise.
    return model.Load(c.w.other, c.w.nor ? settings::CodeSealKind::Nor : settings::CodeSealKind::Nand);
  });
}

int CodeSave(const Command& c) {
  // The settings file is only read here; the selected code goes to OUT.img through the same atomic
  // writer.
  TSettingsImage image;
  if (auto error = LoadImage(c.w.file, image)) return Fail(c, *error);
  settings::CodeConfigModel model(image);
  const std::optional<int> index = ParseIndex(c.w.index, model.Count());
  if (!index) return Fail(c, NoSuchEntry("code type", c.w.index, model.Count()));
  model.Select(*index);
  // A code type with no bytes is refused rather than written as an empty file.
  if (model.Code().empty()) return Fail(c, "code type " + c.w.index + " holds no code (CodeLength or CodeCount 0)");
  if (auto error = WriteWhole(c.w.other, model.Code())) return Fail(c, *error);
  return 0;
}

int CodeAdd(const Command& c) {
  return EditFile(c, c.w.file, [&](TSettingsImage& image, std::string& refusal) {
    settings::CodeConfigModel model(image);
    AdminEdit edit = model.Add();
    // NAME is optional here, and the entry is renamed only when one was given; a refused name
    // refuses the add too.
    if (edit && !c.w.other.empty()) edit = model.Rename(c.w.other);
    refusal = edit.refusal;
    // This is printed before the file is written, so a failed write still ends the command with an
    // error.
    if (edit) std::printf("code type %d: %s\n", model.Selected(), model.Name().c_str());
    return static_cast<bool>(edit);
  });
}

int CodeDelete(const Command& c) {
  return OnCodeType(c, [&](settings::CodeConfigModel& model) {
    const settings::CodeConfigModel::DeleteOutcome outcome = model.Delete();
    // Each flash type left without code is reported on stderr; whether the deletion is taken is
    // decided by outcome.edit.
    for (const std::size_t flash : outcome.withoutCode) {
      std::fprintf(stderr, "viduza-cli settings %s: flash type %zu used the deleted code and now has none\n",
                   c.name.c_str(), flash);
    }
    return outcome.edit;
  });
}

int CodeRename(const Command& c) {
  return OnCodeType(c, [&](settings::CodeConfigModel& model) { return model.Rename(c.w.other); });
}

int CodeSet(const Command& c) {
  return OnCodeType(c, [&](settings::CodeConfigModel& model) {
    for (const std::string& assignment : c.w.assignments) {
      // The validator admits only words starting with CodeLength= or CodeCount=. The value is
      // everything after the first '=', and any word not starting with CodeLength= sets CodeCount.
      const std::string value = assignment.substr(assignment.find('=') + 1);
      const AdminEdit edit =
          assignment.starts_with("CodeLength=") ? model.SetCodeLength(value) : model.SetCodeCount(value);
      // As with flash-type set, the first refused size stops the loop and nothing is saved.
      if (!edit) return edit;
    }
    return AdminEdit::Taken();
  });
}

}  // namespace

void AddSettingsEditCommands(CLI::App& settings, std::function<int()>& run) {
  // One shared Words receives the options of every subcommand, and the shared pointer keeps it
  // alive in the callbacks after this function returns. `run` is captured by reference, so the
  // caller's function must outlive parsing and running.
  const auto w = std::make_shared<Words>();
  // A subcommand on FILE whose words go to `action` once parsed; `check`
  // refuses words CLI11 cannot tell apart by itself.
  const auto add = [&run, w](CLI::App& parent, const std::string& prefix, const std::string& name,
                             const std::string& summary, int (*action)(const Command&),
                             void (*check)(const Words&) = nullptr) {
    CLI::App* app = parent.add_subcommand(name, summary);
    // The callback runs once the subcommand is parsed: it runs the optional check, then sets run
    // to a closure that builds the Command from *w only when it is called.
    app->final_callback([&run, w, full = prefix + name, action, check] {
      if (check) check(*w);
      // full is prefix plus name, e.g. "flash-type set", the name used in messages.
      run = [w, full, action] { return action({full, *w}); };
    });
    // FILE is added before any other positional, so it comes first on each editor's line.
    app->add_option("FILE", w->file, "the settings file")->required();
    return app;
  };
  const auto entry = [w](CLI::App* app, const char* name = "INDEX") {
    // Binds the first positional after FILE to index; copy names it FROM.
    return app->add_option(name, w->index, "the entry's number in its list")->required();
  };
  const auto other = [w](CLI::App* app, const char* name, const char* description) {
    // Binds a second positional to other; each subcommand decides whether it is required.
    return app->add_option(name, w->other, description);
  };

  add(settings, "", "flash-types", "list the flash types", FlashTypes);
  CLI::App* flash = settings.add_subcommand("flash-type", "one flash type: show, add, set, delete, copy or move");
  // At most one flash-type subcommand is taken per call; none leaves run unset, which the settings
  // command refuses.
  flash->require_subcommand(0, 1);
  CLI::App* show = add(*flash, "flash-type ", "show", "one flash type, control by control (or as JSON)", FlashTypeShow);
  entry(show);
  show->add_flag("--json", w->json, "as JSON, as flash-type add --json takes it");
  CLI::App* added = add(*flash, "flash-type ", "add", "append a flash type named NAME, or the one of RECORD.json",
                        FlashTypeAdd, [](const Words& words) {
                          // NAME and --json exclude each other below, and this check refuses the
                          // case where neither is given.
                          if (words.other.empty() && words.record.empty()) throw CLI::RequiredError("NAME or --json");
                        });
  other(added, "NAME", "the new flash type's name")
      ->excludes(added->add_option("--json", w->record, "the flash type, as show --json prints one")
                     ->type_name("RECORD.json"));
  CLI::App* set = add(*flash, "flash-type ", "set", "edit fields as the Flash Config page takes them", FlashTypeSet);
  entry(set);
  set->add_option("FIELD=VALUE", w->assignments, "a control and its text, as the page shows them")
      ->required()
      ->check(CLI::Validator(
          [](const std::string& word) {
            // An empty string accepts the word; any other text is the error CLI11 reports.
            return word.find('=') != std::string::npos ? std::string() : "'" + word + "' gives no =VALUE";
          },
          ""));
  entry(add(*flash, "flash-type ", "delete", "delete a flash type", FlashTypeDelete));
  CLI::App* copy = add(*flash, "flash-type ", "copy", "copy flash type FROM over flash type TO", FlashTypeCopy);
  entry(copy, "FROM");
  other(copy, "TO", "the flash type copied over")->required();
  CLI::App* move = add(*flash, "flash-type ", "move", "move a flash type up or down the list", FlashTypeMove);
  entry(move);
  other(move, "DIRECTION", "up or down")->required()->check(CLI::IsMember({"up", "down"}).description(""));

  add(settings, "", "codes", "list the code types", Codes);
  CLI::App* code = settings.add_subcommand("code", "one code type: load, save, add, delete, rename or set");
  code->require_subcommand(0, 1);
  CLI::App* load = add(*code, "code ", "load", "load code into a code type, sealing every copy", CodeLoad);
  entry(load);
  other(load, "IMAGE.img", "the code, every copy")->required();
  load->add_flag("--nor", w->nor, "NOR code (NAND code otherwise)");
  CLI::App* save = add(*code, "code ", "save", "write a code type's copies as loaded", CodeSave);
  entry(save);
  other(save, "OUT.img", "the file written")->required();
  // Here NAME is optional, so code add works with or without it.
  other(add(*code, "code ", "add", "append a code type", CodeAdd), "NAME", "its name");
  entry(add(*code, "code ", "delete", "delete a code type", CodeDelete));
  CLI::App* rename = add(*code, "code ", "rename", "rename a code type", CodeRename);
  entry(rename);
  other(rename, "NAME", "the new name")->required();
  CLI::App* sizes = add(*code, "code ", "set", "set a code type's sizes", CodeSet);
  entry(sizes);
  // Several SIZE words may be given, and each must start with CodeLength= or CodeCount=.
  sizes->add_option("SIZE", w->assignments, "CodeLength=N or CodeCount=N")
      ->required()
      ->check(CLI::Validator(
          [](const std::string& word) {
            return word.starts_with("CodeLength=") || word.starts_with("CodeCount=")
                       ? std::string()
                       : "takes CodeLength=N or CodeCount=N, not '" + word + "'";
          },
          ""));
}

}  // namespace viduza::cli
