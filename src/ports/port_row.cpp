/*
 * Keeps each row's caption, enabled flag and bar text, and passes every change to the sink under
 * the row's mutex, so the sink gets one row's updates in the order they were made.
 */
#include "ports/port_row.h"

namespace viduza::ports {

std::string TPortRow::Caption() const {
  std::lock_guard lock(mutex_);
  // Returned by value, so a later change from another thread cannot alter the caller's copy.
  return caption_;
}

bool TPortRow::ButtonEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void TPortRow::SetButton(std::string_view caption, bool enabled) {
  std::lock_guard lock(mutex_);
  caption_ = caption;
  enabled_ = enabled;
  // The sink is called with the lock held, so it must not call back into this row.
  sink_->SetButton(port_, caption, enabled);
}

std::string TPortRow::BarText() const {
  std::lock_guard lock(mutex_);
  return barText_;
}

void TPortRow::ClearRow() {
  std::lock_guard lock(mutex_);
  caption_.clear();
  enabled_ = false;
  barText_.clear();
  // An empty caption is what arrival reads as a free row.
  sink_->SetButton(port_, "", false);
  sink_->PortView(port_).SetBarText("");
}

void TPortRow::SetBarText(std::string_view text) {
  std::lock_guard lock(mutex_);
  barText_ = text;
  sink_->PortView(port_).SetBarText(text);
}

// Colour, position and tree changes are passed on without being remembered; the lock still orders
// them among the remembered ones.
void TPortRow::SetTextColour(production::TextColour colour) {
  std::lock_guard lock(mutex_);
  sink_->PortView(port_).SetTextColour(colour);
}

void TPortRow::SetPosition(int percent) {
  std::lock_guard lock(mutex_);
  sink_->PortView(port_).SetPosition(percent);
}

void TPortRow::AddPortTreeLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  sink_->PortView(port_).AddPortTreeLine(text);
}

void TPortRow::AddTopTreeLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  sink_->PortView(port_).AddTopTreeLine(text);
}

void TPortRow::SetTreeColour(production::TextColour colour) {
  std::lock_guard lock(mutex_);
  sink_->PortView(port_).SetTreeColour(colour);
}

void TPortRow::SetPortNodeCaption(std::string_view text) {
  std::lock_guard lock(mutex_);
  sink_->PortView(port_).SetPortNodeCaption(text);
}

void TPortRow::AppendToCaption(std::string_view text) {
  std::lock_guard lock(mutex_);
  sink_->AppendToNodeCaption(port_, text);
}

}  // namespace viduza::ports
