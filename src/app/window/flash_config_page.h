#pragma once
// The "Flash Config" page of the administrator panel: the flash type
// database (the list of flash types, one control per field, add, delete,
// copy, paste, move up and down, NoFAT).
//
// The page is the place the administrator pages plug into: its controls and
// their connection to the core's flash type model are built here, in this
// class, and nowhere else in the window. Until then the page is empty.

#include <QWidget>

namespace viduza::window {

class FlashConfigPage final : public QWidget {
 public:
  explicit FlashConfigPage(QWidget* parent);
};

}  // namespace viduza::window
