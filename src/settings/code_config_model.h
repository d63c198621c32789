#pragma once
// The Code Config page without its window: the code store of the settings
// image (up to 15 named ROM code images), the selected entry, its name,
// CodeLength and CodeCount, adding and deleting entries, and loading an
// ".img" file into an entry, which seals every copy with its check word.
// The window and the command line both drive it.
//
// Entry 0 is the code downloaded to identify a disk's flash and entry 14
// the code of the test scan level; the others are reached through the
// flash types' CodeType and ScanCode. Deleting an entry renumbers those
// references and never moves the code of entry 0 or 14 to another index.
// Nothing changes while any port runs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/admin_edit.h"
#include "settings/code_seal.h"
#include "settings/settings_image.h"

namespace viduza::settings {

inline constexpr std::size_t kCodeNameBytes = 59;
inline constexpr std::string_view kUnnamedCodeType = "not_named_code_type";
inline constexpr int kMinCodeSize = 1;  // CodeLength (sectors) and CodeCount
inline constexpr int kMaxCodeSize = 8;
inline constexpr std::size_t kIdentificationCode = 0;
inline constexpr std::size_t kTestLevelCode = 14;

struct CodeListEnabling {
  bool add = false;     // AddCodeType
  bool remove = false;  // DelCodeType
  bool load = false;    // LoadCode
};

class CodeConfigModel {
 public:
  // `image` must outlive the model. `running` (may be empty: no ports) is
  // asked before every change.
  explicit CodeConfigModel(TSettingsImage& image, PortsRunning running = {});

  // The list again from the image; the last entry ends selected.
  void Reload();

  std::size_t Count() const;
  std::vector<std::string> Names() const;
  int Selected() const { return selected_; }
  void Select(int index);

  // The selected entry's name, CodeLength and CodeCount as the page shows
  // them ("" without a selection).
  std::string Name() const;
  std::string CodeLengthText() const;
  std::string CodeCountText() const;
  // The code the page shows: CodeCount copies of CodeLength sectors (each
  // size taken at most as 8); empty without a selection. Also what "code
  // save" writes, so that a load of it into an entry of the same sizes
  // gives the same bytes.
  std::span<const std::uint8_t> Code() const;

  // The name edit: empty stores "not_named_code_type", more than 59 bytes
  // is refused.
  AdminEdit Rename(std::string_view text);
  // The size edits: a whole number 1..8.
  AdminEdit SetCodeLength(std::string_view text);
  AdminEdit SetCodeCount(std::string_view text);

  // Appends "not_named_code_type" + the count before, CodeLength 4 and
  // CodeCount 8, and selects it; the code area keeps its slot's bytes.
  AdminEdit Add();

  // Deletes the selected entry. The entries after it move down one place
  // and every flash type's CodeType and ScanCode follow them; a flash type
  // that used the deleted entry is left with none (0xFF) and is listed in
  // `withoutCode`. Refused when it would move the code of entry 0 or of
  // entry 14 to another index.
  struct DeleteOutcome {
    AdminEdit edit;
    std::vector<std::size_t> withoutCode;  // flash type indexes
  };
  DeleteOutcome Delete();

  // Reads CodeCount x CodeLength x 512 bytes from the start of the file into
  // the selected entry, seals every copy as `kind` code, and names the
  // entry after the file (its name without folder, cut before the first
  // "."). Refused, with nothing changed, when the file cannot be read or is
  // shorter, when the sizes are not 1..8, or when a copy has no room for a
  // check word of that kind.
  AdminEdit Load(const std::filesystem::path& file, CodeSealKind kind);
  // The same with the file's bytes and name already at hand.
  AdminEdit LoadBytes(std::span<const std::uint8_t> bytes, CodeSealKind kind, std::string_view fileName);

  CodeListEnabling Enabling() const;

 private:
  AdminEdit CanChange() const;
  AdminEdit SetSize(std::string_view text, bool length);

  TSettingsImage* image_;
  PortsRunning running_;
  int selected_ = -1;
};

// The code type name a file gives: its name without folder, cut before the
// first "." (the whole name when it has none), at most 59 bytes.
std::string CodeNameOfFile(std::string_view fileName);

}  // namespace viduza::settings
