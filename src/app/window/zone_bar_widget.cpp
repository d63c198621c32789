/*
 * Paints the three-zone bar from the latest TZoneBar, percentages and captions that Show stores,
 * and turns mouse drags on the two splitters into onDrag calls. The widget holds no layout logic
 * of its own: the left edge it reports is applied elsewhere and comes back through Show.
 */
#include "app/window/zone_bar_widget.h"

#include <QMouseEvent>
#include <QPainter>

namespace viduza::window {
namespace {
const std::array<QColor, 3> kZoneColours{QColor(0x00, 0xA0, 0x00), QColor(0x30, 0x30, 0xE0), QColor(0x00, 0x90, 0x90)};
const QColor kUnused(0xB0, 0xB0, 0xB0);
const QColor kSplitter(0x60, 0x60, 0x60);
}  // namespace

ZoneBarWidget::ZoneBarWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Panel5"));
  // Mouse tracking delivers moves without a pressed button, which the cursor change over a
  // splitter relies on.
  setFixedSize(app::kZoneBarWidth, 22);
  setMouseTracking(true);
}

void ZoneBarWidget::Show(const app::TZoneBar& bar, const std::array<int, 3>& percents,
                         const std::array<QString, 3>& captions) {
  bar_ = bar;
  percents_ = percents;
  captions_ = captions;
  update();
}

void ZoneBarWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto widths = bar_.Widths();
  // Zone 0 starts at x 0, and zones 1 and 2 start just right of splitters 1 and 2.
  const std::array<int, 3> lefts{0, bar_.Splitter1Left() + app::kZoneSplitterWidth,
                                 bar_.Splitter2Left() + app::kZoneSplitterWidth};
  for (std::size_t k = 0; k < 3; ++k) {
    const QRect zone(lefts[k], 0, widths[k], height());
    // A zone squeezed to zero width draws neither fill nor caption. A zone whose percentage is 0
    // is drawn grey.
    if (zone.width() <= 0) continue;
    painter.fillRect(zone, percents_[k] > 0 ? kZoneColours[k] : kUnused);
    painter.setPen(Qt::white);
    painter.drawText(zone, Qt::AlignCenter,
                     painter.fontMetrics().elidedText(captions_[k], Qt::ElideRight, zone.width() - 2));
  }
  // Splitters are painted last, over any zone fill they overlap.
  painter.fillRect(QRect(bar_.Splitter1Left(), 0, app::kZoneSplitterWidth, height()), kSplitter);
  painter.fillRect(QRect(bar_.Splitter2Left(), 0, app::kZoneSplitterWidth, height()), kSplitter);
}

void ZoneBarWidget::mousePressEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  const int s1 = bar_.Splitter1Left();
  const int s2 = bar_.Splitter2Left();
  // The second splitter wins where they touch, so that zone 1 can be opened
  // from zone 0's right edge.
  if (x >= s2 && x < s2 + app::kZoneSplitterWidth) {
    dragging_ = 2;
    // The grab offset keeps the grabbed point under the cursor. For example, if a splitter is at
    // 100 and is pressed at 103, the offset is 3, and a move to 150 reports a left edge of 147.
    grabOffset_ = x - s2;
  } else if (x >= s1 && x < s1 + app::kZoneSplitterWidth) {
    dragging_ = 1;
    grabOffset_ = x - s1;
  }
}

void ZoneBarWidget::mouseMoveEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  const int s1 = bar_.Splitter1Left();
  const int s2 = bar_.Splitter2Left();
  const bool onSplitter =
      (x >= s1 && x < s1 + app::kZoneSplitterWidth) || (x >= s2 && x < s2 + app::kZoneSplitterWidth);
  setCursor(dragging_ != 0 || onSplitter ? Qt::SplitHCursor : Qt::ArrowCursor);
  // onDrag may be left unset, in which case drags only change the cursor.
  if (dragging_ != 0 && onDrag) onDrag(dragging_, x - grabOffset_);
}

void ZoneBarWidget::mouseReleaseEvent(QMouseEvent*) { dragging_ = 0; }

}  // namespace viduza::window
