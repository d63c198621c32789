/*
 * Reads the zone count from the product configuration and the three block edits from the tail,
 * putting "0" in place of any empty edit.
 */
#include "app/station/panel_run_options.h"

#include "settings/product_config.h"
#include "settings/settings_tail.h"

namespace viduza::app {

production::RunOptionValues PanelRunOptions(const settings::TSettingsImage& image) {
  production::RunOptionValues values;
  const settings::TConstProductConfig config = image.ProductConfig();
  const settings::TConstSettingsTail tail = image.Tail();
  values.zoneCount = config.ZoneCount();
  values.replaceBlocks = tail.ReplaceBlocks().empty() ? "0" : tail.ReplaceBlocks();
  values.fromBlock = tail.FromBlock().empty() ? "0" : tail.FromBlock();
  values.toBlock = tail.ToBlock().empty() ? "0" : tail.ToBlock();
  return values;
}

}  // namespace viduza::app
