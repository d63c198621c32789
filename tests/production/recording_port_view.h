/*
 * Turns each view call into one string in `events`, prefixed by its kind ("text ", "colour ",
 * "position ", ...), so tests can search the list from the end for the latest bar text or colour.
 */
#pragma once
// A port view that records what a phase shows, in order.

#include <string>
#include <string_view>
#include <vector>

#include "production/port_view.h"

namespace viduza::production::testing {

class RecordingPortView final : public IPortView {
 public:
  std::vector<std::string> events;

  void SetBarText(std::string_view text) override { events.push_back("text " + std::string(text)); }
  void SetTextColour(TextColour colour) override {
    // Indexed by the enum's integer value, so the names follow TextColour's order; value 1 records
    // "colour red".
    static constexpr const char* kNames[] = {"blue", "red", "purple", "black", "white"};
    events.push_back(std::string("colour ") + kNames[static_cast<int>(colour)]);
  }
  void SetPosition(int percent) override { events.push_back("position " + std::to_string(percent)); }
  void AddPortTreeLine(std::string_view text) override { events.push_back("port line " + std::string(text)); }
  void AddTopTreeLine(std::string_view text) override { events.push_back("top line " + std::string(text)); }
  void SetTreeColour(TextColour colour) override {
    static constexpr const char* kNames[] = {"blue", "red", "purple", "black", "white"};
    // The "tree colour " prefix keeps these out of a search for events starting with "colour ".
    events.push_back(std::string("tree colour ") + kNames[static_cast<int>(colour)]);
  }
  void SetPortNodeCaption(std::string_view text) override { events.push_back("caption " + std::string(text)); }
};

}  // namespace viduza::production::testing
