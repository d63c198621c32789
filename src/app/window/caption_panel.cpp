/*
 * Builds a framed panel as a vertical stack: a blue caption bar with a bold label and, when
 * closable, a close button, then the body layout that subclasses fill through Body().
 */
#include "app/window/caption_panel.h"

#include <QHBoxLayout>

namespace viduza::window {

CaptionPanel::CaptionPanel(const QString& name, const QString& caption, bool closable, QWidget* parent)
    : QFrame(parent) {
  setObjectName(name);
  setFrameShape(QFrame::StyledPanel);
  auto* outer = new QVBoxLayout(this);
  // No outer margins or spacing, so the caption bar reaches the frame edges.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QFrame(this);
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Window, QColor(0x2F, 0x5F, 0x9F));
  palette.setColor(QPalette::WindowText, Qt::white);
  bar->setPalette(palette);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(6, 1, 2, 1);
  caption_ = new QLabel(caption, bar);
  QFont bold = caption_->font();
  bold.setBold(true);
  caption_->setFont(bold);
  barLayout->addWidget(caption_, 1);
  if (closable) {
    close_ = new QToolButton(bar);
    // The button is named after the panel, e.g. "BrowserPanelClose"; without closable, close_
    // stays null.
    close_->setObjectName(name + QStringLiteral("Close"));
    close_->setText(QStringLiteral("\u00D7"));
    close_->setAutoRaise(true);
    close_->setFixedSize(18, 16);
    barLayout->addWidget(close_);
  }
  outer->addWidget(bar);
  body_ = new QVBoxLayout();
  body_->setContentsMargins(4, 4, 4, 4);
  body_->setSpacing(3);
  // The body gets stretch 1, so the bar keeps its own height and the body takes the rest.
  outer->addLayout(body_, 1);
}

}  // namespace viduza::window
