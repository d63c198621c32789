/*
 * Builds the administrator panel: a closable CaptionPanel whose body holds one tab widget with
 * Code Config, Flash Config and Bad Block View in that tab order, each page parented to the tab
 * widget.
 */
#include "app/window/browser_panel.h"

namespace viduza::window {

BrowserPanel::BrowserPanel(QWidget* parent)
    : CaptionPanel(QStringLiteral("BrowserPanel"), QString::fromUtf8("代码配置及闪存查看工具"), true, parent) {
  pages = new QTabWidget(this);
  pages->setObjectName(QStringLiteral("BrowserPageCtrl"));
  codeConfig = new CodeConfigPage(pages);
  flashConfig = new FlashConfigPage(pages);
  badBlockView = new BadBlockViewPage(pages);
  pages->addTab(codeConfig, QStringLiteral("Code Config"));
  pages->addTab(flashConfig, QStringLiteral("Flash Config"));
  pages->addTab(badBlockView, QStringLiteral("Bad Block View"));
  Body()->addWidget(pages, 1);
}

}  // namespace viduza::window
