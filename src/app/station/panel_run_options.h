#pragma once
// The option controls as the production settings panel leaves them after
// loading an image: its working zone count, and the format group's
// ReplaceBlocks, FromBlock and ToBlock edits from the image's tail (an empty
// edit reads "0"). Front ends without a panel (the command line, the
// benchmarks) hand these to the station's RunOptions before a start.

#include "production/run_options.h"
#include "settings/settings_image.h"

namespace viduza::app {

production::RunOptionValues PanelRunOptions(const settings::TSettingsImage& image);

}  // namespace viduza::app
