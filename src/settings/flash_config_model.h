#pragma once
// The Flash Config page without its window: the flash type list of the
// settings image, the selected record, the edits of its controls with
// their rules, and the list operations (add, delete, copy, paste, move up
// and down) with the enabling of the page's buttons and context menu. The
// window and the command line both drive it.
//
// Showing a record reads it and never writes it. The list operations report
// where every record went, so that the owner can keep the ports bound to a
// flash type and the settings panel's choice on the same record; the
// image's own choice (TProductConfig byte 0) is kept here. Nothing changes
// while any port runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/admin_edit.h"
#include "settings/flash_config_controls.h"
#include "settings/settings_image.h"

namespace viduza::settings {

// Where each record of the list went: moves[i] is the new index of the
// record that was at index i, or -1 when it was deleted.
struct FlashTypeMoves {
  std::vector<int> moves;
  // The new index of a record that was at `index` (-1: gone); indexes
  // outside the old list stay as they are.
  int NewIndex(int index) const;
};

struct FlashListEnabling {
  bool addButton = false;   // AddFlash
  bool deleteButton = false;  // DelFlash
  // The context menu's items.
  bool add = false;
  bool remove = false;
  bool copy = false;
  bool paste = false;
  bool moveUp = false;
  bool moveDown = false;
};

class FlashConfigModel {
 public:
  using Record = std::array<std::uint8_t, kFlashTypeSize>;

  // `image` must outlive the model. `running` (may be empty: no ports)
  // is asked before every change.
  explicit FlashConfigModel(TSettingsImage& image, PortsRunning running = {});

  // The list again from the image (after a load or a switch of the file);
  // the last entry ends selected, as the page's list does.
  void Reload();

  std::size_t Count() const;
  std::vector<std::string> Names() const;
  int Selected() const { return selected_; }
  // Selects an entry of the list; anything else selects nothing.
  void Select(int index);
  bool HasCopy() const { return copied_.has_value(); }

  // The text a control shows for the selected record ("" without one).
  std::string Text(const FlashControl& control) const;

  // A control's text changed: the rule of its kind writes it into the
  // selected record (the name edit, RsvBlks and the JumpBits marks with
  // their own rules). Refused without a selection, while a port runs, and
  // for a text the control does not take.
  AdminEdit Edit(const FlashControl& control, std::string_view text);
  // The same by the control's name.
  AdminEdit Edit(std::string_view controlName, std::string_view text);

  // The list operations, on the selected record. Each returns where the
  // records went (empty moves when refused, with the reason in `edit`).
  struct ListChange {
    AdminEdit edit;
    FlashTypeMoves moved;
  };
  // Appends "not_named_flash_type" + the count before; the record keeps
  // the other bytes its slot holds. Selects it.
  ListChange Add();
  // Appends a record with these bytes (its name must be a valid one).
  ListChange AddRecord(const Record& bytes);
  ListChange Delete();
  // Remembers the selected record's bytes for Paste.
  AdminEdit Copy();
  // Writes the remembered bytes, name included, over the selected record.
  AdminEdit Paste();
  ListChange MoveUp();
  ListChange MoveDown();

  FlashListEnabling Enabling() const;

 private:
  AdminEdit CanChange() const;
  ListChange Moved(std::vector<int> moves);
  std::optional<TFlashType> SelectedRecord();

  TSettingsImage* image_;
  PortsRunning running_;
  int selected_ = -1;
  std::optional<Record> copied_;
};

}  // namespace viduza::settings
