#pragma once
// The station's questions as the window asks them: a modal message box with
// the catalogue's text and caption, a question mark and OK and Cancel.

#include <string_view>

#include "app/station/station_view.h"

class QWidget;

namespace viduza::window {

class WindowQuestions final : public app::IStationQuestions {
 public:
  bool Confirm(std::string_view text, std::string_view caption) override;
};

// A warning box with OK only (texts in UTF-8).
void ShowWarning(QWidget* parent, std::string_view text, std::string_view caption);

}  // namespace viduza::window
