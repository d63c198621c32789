#pragma once
// The "Code Config" page of the administrator panel: the ROM code store
// (the code type list, name edit, add, delete, load from an ".img" file,
// CodeCount and CodeLength, the hexadecimal view of the code).
//
// The page is the place the administrator pages plug into: its controls and
// their connection to the core's code store model are built here, in this
// class, and nowhere else in the window. Until then the page is empty.

#include <QWidget>

namespace viduza::window {

class CodeConfigPage final : public QWidget {
 public:
  explicit CodeConfigPage(QWidget* parent);
};

}  // namespace viduza::window
