#pragma once
// The production progress panel (MainPanel): the summary strip of the
// production settings, a row per port (its Disk button and its progress
// bar), the command column (Start All, Stop All, Setup, Help, Exit) and the
// strip at the foot.

#include <array>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/window/caption_panel.h"
#include "app/window/port_bar.h"
#include "ports/port_table.h"

namespace viduza::window {

class MainPanel final : public CaptionPanel {
 public:
  explicit MainPanel(QWidget* parent);

  QPushButton* Disk(int port) { return disks_[static_cast<std::size_t>(port)]; }
  PortBar* Bar(int port) { return bars_[static_cast<std::size_t>(port)]; }

  QLineEdit* flashTypeText;
  QLineEdit* scanLevelText;
  QLineEdit* eccOpenText;
  QLineEdit* vInfoText;
  QLineEdit* pInfoText;
  QLineEdit* diskTypeText;
  QPushButton* startAll;
  QPushButton* stopAll;
  QPushButton* setupBtn;
  QPushButton* helpMe;
  QPushButton* exitBtn;
  QLabel* footText;

 private:
  std::array<QPushButton*, ports::kUsedPortCount> disks_{};
  std::array<PortBar*, ports::kUsedPortCount> bars_{};
};

}  // namespace viduza::window
