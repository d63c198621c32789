#pragma once
// The production settings of "viduza-cli produce": command-line options that
// edit the settings image as the production settings panel would store them.

#include <functional>
#include <string>
#include <vector>

#include "settings/settings_image.h"

namespace viduza::cli {

class ProduceSettings {
 public:
  // Takes the option at args[i] (and its value) when it is a settings
  // option: returns true and moves i past it, or sets `error` for a bad
  // value. False without an error when the option is not one of these.
  bool Parse(const std::vector<std::string>& args, std::size_t& i, std::string& error);

  // Applies the options in the order they were given.
  void Apply(settings::TSettingsImage& image) const;

  static const char* Usage();

 private:
  std::vector<std::function<void(settings::TSettingsImage&)>> edits_;
  unsigned zonesGiven_ = 0;
  unsigned zonePercentSum_ = 0;
};

}  // namespace viduza::cli
