#include "app/window/code_config_page.h"

namespace viduza::window {

CodeConfigPage::CodeConfigPage(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("TabCodeConfig")); }

}  // namespace viduza::window
