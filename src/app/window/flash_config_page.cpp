#include "app/window/flash_config_page.h"

namespace viduza::window {

FlashConfigPage::FlashConfigPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabFlashConfig"));
}

}  // namespace viduza::window
