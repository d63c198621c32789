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

#include "app/panel/setup_panel_model.h"
#include "settings/settings_image.h"

namespace viduza::cli {

class ProduceSettings {
 public:
  // Takes the option at args[i] (and its value) when it is a settings
  // option: returns true and moves i past it, or sets `error` for a bad
  // value. False without an error when the option is not one of these.
  bool Parse(const std::vector<std::string>& args, std::size_t& i, std::string& error);

  // Loads the panel from the image, applies the options in the order they
  // were given (the zones all at once, where the first --zone stands) and
  // stores the panel into the image. Returns "" on success; otherwise the
  // refusal, naming the option's control, and the image is unchanged.
  std::string Apply(settings::TSettingsImage& image) const;

  static const char* Usage();

 private:
  using Edit = std::function<app::PanelEdit(app::TSetupPanelModel&, settings::TSettingsImage&)>;
  std::vector<Edit> edits_;
  unsigned zonesGiven_ = 0;
  std::array<int, 3> zonePercent_{};
  std::array<std::uint8_t, 3> zoneType_{};
};

}  // namespace viduza::cli
