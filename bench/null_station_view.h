#pragma once
// A station view whose rows and bad-block view go nowhere, and questions that
// are always answered yes: the benchmarks measure only the station's own work.

#include <string_view>

#include "app/station/station_view.h"
#include "production/port_view.h"

namespace viduza::bench {

class NullStationView final : public viduza::app::IStationView {
 public:
  viduza::production::IPortView& PortView(int) override { return bar_; }
  void SetButton(int, std::string_view, bool) override {}
  void AppendToNodeCaption(int, std::string_view) override {}
  void ClearBadBlockTree() override {}
  void AddBadBlockNode(int, std::string_view) override {}
  void SetStopAllEnabled(bool) override {}
  void RefreshSummary() override {}

 private:
  class NullBar final : public viduza::production::IPortView {
   public:
    void SetBarText(std::string_view) override {}
    void SetTextColour(viduza::production::TextColour) override {}
    void SetPosition(int) override {}
    void AddPortTreeLine(std::string_view) override {}
    void AddTopTreeLine(std::string_view) override {}
    void SetTreeColour(viduza::production::TextColour) override {}
    void SetPortNodeCaption(std::string_view) override {}
  };
  NullBar bar_;
};

class AlwaysYes final : public viduza::app::IStationQuestions {
 public:
  bool Confirm(std::string_view, std::string_view) override { return true; }
};

}  // namespace viduza::bench
