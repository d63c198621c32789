#pragma once
// The zone layout bar drawn: zone 0 green, zone 1 blue, zone 2 teal, zones
// not in use grey, each with its caption, and the two 5-pixel splitters the
// operator drags. It draws the model's bar and hands the drags to it.

#include <array>
#include <functional>

#include <QString>
#include <QWidget>

#include "app/panel/zone_layout.h"

namespace viduza::window {

class ZoneBarWidget final : public QWidget {
 public:
  explicit ZoneBarWidget(QWidget* parent);

  // What to draw: the bar's widths, the zones' percentages and captions.
  void Show(const app::TZoneBar& bar, const std::array<int, 3>& percents, const std::array<QString, 3>& captions);
  // Called while a splitter is dragged: (splitter 1 or 2, its new left edge).
  std::function<void(int, int)> onDrag;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  app::TZoneBar bar_;
  std::array<int, 3> percents_{};
  std::array<QString, 3> captions_;
  int dragging_ = 0;  // the splitter being dragged, 0 for none
  int grabOffset_ = 0;
};

}  // namespace viduza::window
