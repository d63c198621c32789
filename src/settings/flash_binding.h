#pragma once
// A port's binding to a flash type of the table: set where identification or
// the panel's choice gives the port its flash type, and checked when the
// administrator has edited the table. The port keeps a copy of the record it
// was bound to, so that an edit can tell a new name (the bar follows it) from
// a change to what the binding was made by (the kind, the identifier, the
// dies and the channel rule): then the port must be bound again before it
// produces anything.

#include <cstdint>
#include <string>

#include "ports/port_record.h"
#include "settings/settings_image.h"

namespace viduza::settings {

// The port takes the listed flash type `index` (the binding copy is empty
// when the index names no entry of the list). `flashId`: the identifier the
// identification read, 0 for the panel's choice.
void BindFlashType(ports::TPortRecord& record, const TSettingsImage& image, std::int32_t index,
                   std::uint32_t flashId);

// The port has no flash type and no binding copy.
void UnbindFlashType(ports::TPortRecord& record);

// True when the port has been bound to a flash type.
bool IsBoundToFlashType(const ports::TPortRecord& record);

enum class FlashBinding {
  Unbound,   // no binding
  Kept,      // the record is as it was
  Edited,    // only fields the binding does not depend on changed (the name among them)
  Stale,     // the record is gone, or what the binding was made by changed
};

struct FlashBindingCheck {
  FlashBinding state = FlashBinding::Unbound;
  std::string boundName;    // the name the port was bound under
  std::string presentName;  // the record's name now (Kept, Edited)
};

// Compares the port's binding copy with the record its flashTypeIndex names
// now. Does not change the port.
FlashBindingCheck CheckFlashBinding(const ports::TPortRecord& record, const TSettingsImage& image);

// An Edited binding takes the record as it is now as its copy.
void RefreshFlashBinding(ports::TPortRecord& record, const TSettingsImage& image);

}  // namespace viduza::settings
