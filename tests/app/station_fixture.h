#pragma once
// A station on a simulated host: a view that keeps what each row shows, a
// question box with a chosen answer, and a program folder of its own that
// holds the simulated disks' default settings under the file names both
// revisions select.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/station/station.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "settings/temp_folder.h"

namespace viduza::app::testing {

struct RowState {
  std::string caption;
  bool enabled = false;
  std::string barText;
  production::TextColour colour = production::TextColour::Black;
  int position = 0;
  std::string nodeCaption;
  int nodes = 0;
  std::vector<std::string> treeLines;
  production::TextColour treeColour = production::TextColour::White;
  std::vector<production::TextColour> treeLineColours;  // each line's colour
};

class RecordingStationView final : public IStationView {
 public:
  production::IPortView& PortView(int port) override { return *bars_[static_cast<std::size_t>(port)]; }
  void SetButton(int port, std::string_view caption, bool enabled) override {
    std::lock_guard lock(mutex_);
    Row(port).caption = caption;
    Row(port).enabled = enabled;
  }
  void AppendToNodeCaption(int port, std::string_view text) override {
    std::lock_guard lock(mutex_);
    Row(port).nodeCaption += text;
  }
  void ClearBadBlockTree() override {
    std::lock_guard lock(mutex_);
    ++treeClears;
    for (RowState& row : rows_) row.nodes = 0;
  }
  void AddBadBlockNode(int port, std::string_view caption) override {
    std::lock_guard lock(mutex_);
    Row(port).nodeCaption = caption;
    Row(port).treeLines.clear();
    Row(port).treeLineColours.clear();
    Row(port).treeColour = production::TextColour::White;
    ++Row(port).nodes;
  }
  void SetStopAllEnabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    stopAllEnabled = enabled;
  }
  void RefreshSummary() override {
    std::lock_guard lock(mutex_);
    ++summaryRefreshes;
  }

  RowState State(int port) const {
    std::lock_guard lock(mutex_);
    return rows_[static_cast<std::size_t>(port)];
  }
  bool StopAllEnabled() const {
    std::lock_guard lock(mutex_);
    return stopAllEnabled;
  }

  // Called, outside the view's lock, on the thread that made it, after each
  // bar text ("bar " + text), tree line ("line " + text) and caption change
  // ("caption " + text) of a port. Set before any job starts.
  std::function<void(int port, const std::string& event)> onEvent;

 private:
  class Bar final : public production::IPortView {
   public:
    Bar(RecordingStationView& owner, int port) : owner_(owner), port_(port) {}
    void SetBarText(std::string_view text) override {
      Change([&](RowState& r) { r.barText = text; });
      Tell("bar ", text);
    }
    void SetTextColour(production::TextColour colour) override { Change([&](RowState& r) { r.colour = colour; }); }
    void SetPosition(int percent) override { Change([&](RowState& r) { r.position = percent; }); }
    void AddPortTreeLine(std::string_view text) override {
      Change([&](RowState& r) {
        r.treeLines.emplace_back(text);
        r.treeLineColours.push_back(r.treeColour);
      });
      Tell("line ", text);
    }
    void AddTopTreeLine(std::string_view) override {}
    void SetTreeColour(production::TextColour colour) override { Change([&](RowState& r) { r.treeColour = colour; }); }
    void SetPortNodeCaption(std::string_view text) override {
      Change([&](RowState& r) { r.nodeCaption = text; });
      Tell("caption ", text);
    }

   private:
    void Tell(const char* what, std::string_view text) {
      if (owner_.onEvent) owner_.onEvent(port_, what + std::string(text));
    }
    template <typename F>
    void Change(F change) {
      std::lock_guard lock(owner_.mutex_);
      change(owner_.Row(port_));
    }
    RecordingStationView& owner_;
    int port_;
  };

  RowState& Row(int port) { return rows_[static_cast<std::size_t>(port)]; }

  mutable std::mutex mutex_;
  std::array<RowState, ports::kUsedPortCount> rows_{};
  std::array<std::unique_ptr<Bar>, ports::kUsedPortCount> bars_ = [this] {
    std::array<std::unique_ptr<Bar>, ports::kUsedPortCount> bars;
    for (int p = 0; p < ports::kUsedPortCount; ++p) bars[static_cast<std::size_t>(p)] = std::make_unique<Bar>(*this, p);
    return bars;
  }();
  bool stopAllEnabled = false;
  int treeClears = 0;
  int summaryRefreshes = 0;
};

class ScriptedQuestions final : public IStationQuestions {
 public:
  bool answer = true;
  std::vector<std::string> asked;
  bool Confirm(std::string_view text, std::string_view caption) override {
    asked.push_back(std::string(caption) + ": " + std::string(text));
    return answer;
  }
};

inline platform::sim::SimHostOptions HostOptions(const std::filesystem::path& folder, std::size_t ports = 18) {
  platform::sim::SimHostOptions options;
  options.portCount = ports;
  options.programPath = (folder / "VIDuza.exe").string();
  options.tempPath = (folder / "tmp").string() + "/";
  return options;
}

// The default settings of the simulated disks, edited by `edit`, as the
// settings file `name` in `folder`.
template <typename Edit>
void WriteSettingsFile(const std::filesystem::path& folder, const std::string& name, Edit edit) {
  settings::TSettingsImage image = platform::sim::BuildSimSettingsImage();
  edit(image);
  const auto bytes = image.Bytes();
  viduza::testing::WriteBytes(folder / name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// The default settings of the simulated disks as "settings.dll" (which
// "Settings.dll" also finds) and "Settings-v3.dll", edited by `edit`.
template <typename Edit>
void WriteSettings(const std::filesystem::path& folder, Edit edit) {
  WriteSettingsFile(folder, "settings.dll", edit);
  WriteSettingsFile(folder, "Settings-v3.dll", edit);
}

struct StationFixture {
  viduza::testing::TempFolder folder;
  std::unique_ptr<platform::sim::SimHost> host;
  RecordingStationView view;
  ScriptedQuestions questions;
  std::unique_ptr<TStation> station;

  template <typename Edit>
  explicit StationFixture(Edit edit, std::size_t hostPorts = 18) {
    std::filesystem::create_directories(folder / "tmp");
    WriteSettings(folder.Path(), edit);
    host = std::make_unique<platform::sim::SimHost>(HostOptions(folder.Path(), hostPorts));
    station = std::make_unique<TStation>(*host, view, questions);
  }
  StationFixture() : StationFixture([](settings::TSettingsImage&) {}) {}
  ~StationFixture() {
    if (station) station->ShutDown();
  }

  // Plugs a disk and lets the station handle the notifications.
  void Plug(std::size_t hostPort, std::shared_ptr<platform::sim::ISimUsbDisk> disk) {
    host->Plug(hostPort, std::move(disk));
    station->PumpNotifications();
  }

  // Every bound row's caption, by port.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (int p = 0; p < ports::kUsedPortCount; ++p) captions.push_back(station->Row(p).Caption());
    return captions;
  }
};

// Pumps the notifications until no port runs (or `limit` has passed).
inline bool RunUntilIdle(TStation& station, std::chrono::minutes limit = std::chrono::minutes(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    station.PumpNotifications();
    if (!station.AnyPortRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A simulated disk of one of the simulator's models.
inline std::shared_ptr<platform::sim::SimDisk> NewDisk(const std::string& model) {
  return std::make_shared<platform::sim::SimDisk>(platform::sim::FindSimDiskModel(model).value());
}

}  // namespace viduza::app::testing
