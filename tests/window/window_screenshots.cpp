// window_screenshots: pictures of the window for the documentation. Runs
// the window on 18 simulated disks (realistic timing, sped up), waits until
// the production is well under way and saves the progress panel, then the
// settings panel, as PNG files.
//
//   window_screenshots OUT_DIR SUFFIX LCID LANG_DIR
//
// scripts/window-screenshots.sh runs it under Xvfb in English and in
// simplified Chinese.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include "app/window/main_form.h"
#include "app/window/simulated_station.h"

namespace {

void Wait(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_screenshots OUT_DIR SUFFIX LCID LANG_DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string suffix = argv[2];
  viduza::window::SimulationOptions options;
  options.disks = 18;
  options.speed = 25.0;
  options.lcid = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  viduza::window::SimulatedStation station(options, argv[4]);
  viduza::window::TMainForm form(station.Host());
  form.show();
  for (std::size_t i = 0; i < station.DiskCount(); ++i) {
    station.Plug(i);
    Wait(100);
  }
  Wait(1500);
  form.StartAllClick();
  Wait(6000);
  const std::string main = out + "/window-main-" + suffix + ".png";
  if (!form.grab().save(QString::fromStdString(main))) return 1;
  form.SetupBtnClick();
  Wait(300);
  const std::string setup = out + "/window-settings-" + suffix + ".png";
  if (!form.grab().save(QString::fromStdString(setup))) return 1;
  std::printf("%s\n%s\n", main.c_str(), setup.c_str());
  return 0;
}
