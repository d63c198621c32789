#pragma once
// The window on a simulated host with a program folder of its own holding
// the simulated disks' settings, and helpers that wait in the event loop and
// answer the window's message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "app/station_fixture.h"
#include "app/window/main_form.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/host/sim_host.h"
#include "settings/temp_folder.h"

namespace viduza::window::testing {

// Runs the event loop until `done` holds or `seconds` pass.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  return QTest::qWaitFor(done, seconds * 1000);
}

// Answers the next modal message box with `button` as soon as it shows, and
// keeps its text.
class BoxAnswer {
 public:
  explicit BoxAnswer(QMessageBox::StandardButton button) : button_(button) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      text_ = box->text().toStdString();
      title_ = box->windowTitle().toStdString();
      timer_.stop();
      box->button(button_)->click();
    });
    timer_.start();
  }
  bool Answered() const { return !timer_.isActive(); }
  const std::string& Text() const { return text_; }
  const std::string& Title() const { return title_; }

 private:
  QMessageBox::StandardButton button_;
  QTimer timer_;
  std::string text_;
  std::string title_;
};

struct WindowFixture {
  viduza::testing::TempFolder folder;
  std::unique_ptr<platform::sim::SimHost> host;
  std::unique_ptr<TMainForm> form;
  std::vector<std::shared_ptr<platform::sim::SimDisk>> disks;

  explicit WindowFixture(std::uint32_t lcid = 1033,
                         const std::function<void(settings::TSettingsImage&)>& edit = [](settings::TSettingsImage&) {}) {
    std::filesystem::create_directories(folder / "tmp");
    app::testing::WriteSettings(folder.Path(), edit);
    platform::sim::SimHostOptions options = app::testing::HostOptions(folder.Path());
    options.lcid = lcid;
    host = std::make_unique<platform::sim::SimHost>(options);
  }
  ~WindowFixture() {
    form.reset();
    for (std::size_t i = 0; i < disks.size(); ++i) host->Unplug(i);
  }

  TMainForm& Show() {
    form = std::make_unique<TMainForm>(*host);
    form->show();
    return *form;
  }

  // Plugs `count` disks of the catalogue's models in turn.
  void PlugDisks(std::size_t count, platform::sim::SimTimingOptions timing = {}) {
    const auto& catalogue = platform::sim::SimDiskCatalogue();
    for (std::size_t i = 0; i < count; ++i) {
      disks.push_back(std::make_shared<platform::sim::SimDisk>(catalogue[i % catalogue.size()], timing));
      host->Plug(i, disks.back());
    }
  }
};

}  // namespace viduza::window::testing
