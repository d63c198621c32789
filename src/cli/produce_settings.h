#pragma once
// The production settings of "viduza-cli produce": command-line options that
// edit the settings through the production settings panel's own model, by
// its edit rules, and store them into the image with its checks, so that
// the command line can make no configuration the panel would refuse.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/panel/setup_panel_model.h"
#include "settings/settings_image.h"

namespace viduza::cli {

class ProduceSettings {
 public:
  // Adds the settings options to `command`, in a group of their own. Each
  // is taken as it is given, so the edits keep the command line's order; a
  // malformed value is refused there.
  void AddOptions(CLI::App& command);

  // Loads the panel from the image, applies the options in the order they
  // were given (the zones all at once, where the first --zone stands) and
  // stores the panel into the image. Returns "" on success; otherwise the
  // refusal, naming the option's control, and the image is unchanged.
  std::string Apply(settings::TSettingsImage& image) const;

 private:
  using Edit = std::function<app::PanelEdit(app::TSetupPanelModel&, settings::TSettingsImage&)>;

  std::vector<Edit> edits_;
  unsigned zonesGiven_ = 0;
  std::array<int, 3> zonePercent_{};
  std::array<std::uint8_t, 3> zoneType_{};
};

}  // namespace viduza::cli
