#pragma once
// The administrator panel (BrowserPanel): the page control BrowserPageCtrl
// with the pages "Code Config", "Flash Config" and "Bad Block View".

#include <QTabWidget>

#include "app/window/bad_block_view_page.h"
#include "app/window/caption_panel.h"
#include "app/window/code_config_page.h"
#include "app/window/flash_config_page.h"

namespace viduza::window {

class BrowserPanel final : public CaptionPanel {
 public:
  explicit BrowserPanel(QWidget* parent);

  QTabWidget* pages;
  CodeConfigPage* codeConfig;
  FlashConfigPage* flashConfig;
  BadBlockViewPage* badBlockView;
};

}  // namespace viduza::window
