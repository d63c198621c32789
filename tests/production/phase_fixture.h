#pragma once
// A port ready to run the flash phases against a FakeFlashDevice: the
// record as the run driver leaves it before the scan (running, search start
// and step, scan table built), a settings image with code types whose code
// can be told apart, a recording view, the options and the context.

#include <memory>
#include <string>

#include "app/messages/message_catalogue.h"
#include "device/port_device.h"
#include "production/bad_block_map.h"
#include "production/config_table.h"
#include "production/fake_flash_device.h"
#include "production/port_context.h"
#include "production/port_fixture.h"
#include "production/recording_port_view.h"
#include "production/run_options.h"
#include "settings/settings_image.h"

namespace viduza::production::testing {

class EnglishOnlySystemText final : public platform::ISystemText {
 public:
  std::uint32_t UserDefaultLcid() const override { return 1033; }
  std::string SystemErrorText(std::uint32_t) const override { return {}; }
};

struct PhaseFixture {
  PortFixture port;
  std::unique_ptr<settings::TSettingsImage> image = std::make_unique<settings::TSettingsImage>();
  device::TPortDevice device;
  RecordingPortView view;
  EnglishOnlySystemText systemText;
  app::MessageCatalogue messages{1033, systemText};
  std::shared_ptr<FakeFlashDevice> fake = std::make_shared<FakeFlashDevice>();
  RunOptions options;
  PortContext context{port.record, device, *image, view, messages, port.inputs, options};

  // One chip of `blocksPerChip` blocks of 64 pages of 4 sectors; code type 3
  // (2 copies of 8 sectors) is the production code.
  explicit PhaseFixture(std::uint32_t blocksPerChip = 256, std::uint8_t chips = 1) {
    port.record.hDevice = fake;
    port.record.running = 1;
    port.record.sysInfoSearchStep = 32;
    for (std::size_t i = 0; i < settings::TSettingsImage::kCodeTypeCount; ++i) {
      auto code = image->CodeTypeRecord(i).value();
      code.SetName("code " + std::to_string(i));
      code.SetCodeLength(8);
      code.SetCodeCount(2);
      for (std::size_t b = 0; b < settings::kCodeAreaSize; ++b) {
        code.Code()[b] = static_cast<std::uint8_t>(i * 16 + b % 13);
      }
    }
    port.flash.SetCodeType(3);
    port.flash.SetScanCode(5);
    port.flash.SetBlkPerScanStep(16);
    SetGeometry(blocksPerChip, chips);
  }

  // Chips, blocks per chip and the run total; the scan table is built so
  // that sectorsPerPage is set as a run has it.
  void SetGeometry(std::uint32_t blocksPerChip, std::uint8_t chips) {
    port.flash.SetBlockPerChip(blocksPerChip);
    port.record.flashCount = chips;
    port.record.totalBlocks = blocksPerChip * chips;
    Rebuild();
  }

  void Rebuild() {
    BuildConfigTable(port.record, ConfigTableVariant::Scan, false, port.inputs);
    fake->sectorsPerBlock = port.flash.PagePerBlock() * port.record.sectorsPerPage;
  }

  BadBlockMap NewMap() const { return BadBlockMap::Create(port.record.totalBlocks).value(); }

  template <typename Change>
  void Options(Change change) {
    options.Update(change);
  }

  std::string Status() const { return port.record.statusText.data(); }
};

}  // namespace viduza::production::testing
