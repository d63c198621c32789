/*
 * Draws one port's progress: a light background, a translucent fill in the bar's own colour sized
 * by position_, a grey frame, and the status text elided to fit. SetState is the only setter and
 * repaints only when something changed. ShownText replaces "$p" with the percentage at draw time,
 * so a text like the default "$p%" follows the position without the caller reformatting it.
 */
#include "app/window/port_bar.h"

#include <algorithm>

#include <QPainter>

namespace viduza::window {

PortBar::PortBar(QColor barColour, QWidget* parent) : QWidget(parent), barColour_(barColour) {
  setMinimumHeight(16);
}

void PortBar::SetState(const QString& text, QColor textColour, int position) {
  // The clamp comes before the comparison, so SetState(t, c, 150) stores 100, and a later call
  // with 120 is then a no-op.
  position = std::clamp(position, 0, 100);
  if (text == text_ && textColour == textColour_ && position == position_) return;
  text_ = text;
  textColour_ = textColour;
  position_ = position;
  update();
}

QString PortBar::ShownText() const {
  QString shown = text_;
  return shown.replace(QStringLiteral("$p"), QString::number(position_));
}

void PortBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The frame is shrunk by one pixel so drawRect's outline stays inside the widget.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(rect(), QColor(0xF4, 0xF4, 0xF4));
  QRect filled = frame.adjusted(1, 1, 0, 0);
  // Multiply before dividing so small positions don't truncate to zero. For example, an inner
  // width of 200 at position 37 gives 200*37/100 = 74 px.
  filled.setWidth(filled.width() * position_ / 100);
  // A pale fill, so that the status text stays readable in every colour.
  QColor fill = barColour_;
  fill.setAlpha(70);
  if (position_ > 0) painter.fillRect(filled, fill);
  painter.setPen(QColor(0x9A, 0x9A, 0x9A));
  painter.drawRect(frame);
  painter.setPen(textColour_);
  const QRect textRect = frame.adjusted(4, 0, -3, 0);
  // The text is cut with an ellipsis at textRect's width, after the 4 px left and 3 px right
  // insets.
  const QString shown = painter.fontMetrics().elidedText(ShownText(), Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

}  // namespace viduza::window
