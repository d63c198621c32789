#pragma once
// Everything a phase of one port's job works with: the port's record and
// device block, the settings image (the code store is read from it during a
// run), the port's view on the window, the message catalogue and what the
// configuration table builder takes from the window.

#include "app/messages/message_catalogue.h"
#include "device/port_device.h"
#include "ports/port_record.h"
#include "production/config_table.h"
#include "production/port_view.h"
#include "settings/settings_image.h"

namespace viduza::production {

struct PortContext {
  ports::TPortRecord& record;
  device::TPortDevice& device;
  const settings::TSettingsImage& image;
  IPortView& view;
  const app::MessageCatalogue& messages;
  ConfigTableInputs inputs;
};

}  // namespace viduza::production
