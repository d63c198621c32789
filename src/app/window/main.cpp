// viduza: the operator's window. Without options it works on the host's own
// disks (a back end this build does not have yet: the window says so and
// its rows stay empty). `viduza --simulate N [--sim-dir DIR] [--timing
// instant|realistic] [--speed F] [--host-controllers K]` plugs N simulated
// disks instead (sharing K USB host controllers when given), one
// after the other once the window is up, for training and demonstration.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include "app/window/main_form.h"
#include "app/window/simulated_station.h"

namespace {

constexpr const char* kUsage =
    "usage: viduza [--simulate N [--sim-dir DIR] [--timing instant|realistic] [--speed FACTOR]\n"
    "              [--host-controllers K]]\n";

std::string LocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) return value.toStdString();
  }
  return {};
}

// The language files shipped with the program: Lang/ beside it, or
// share/viduza/Lang of its installation.
std::filesystem::path LanguageSource() {
  const std::filesystem::path dir = QCoreApplication::applicationDirPath().toStdString();
  std::error_code ec;
  if (std::filesystem::is_directory(dir / "Lang", ec)) return dir / "Lang";
  return dir.parent_path() / "share" / "viduza" / "Lang";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", kUsage);
    return 0;
  }
  viduza::window::SimulationOptions options;
  bool simulate = false;
  if (const std::string error = viduza::window::ParseSimulationOptions(args, options, simulate); !error.empty()) {
    std::fprintf(stderr, "viduza: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  options.lcid = viduza::window::LcidFromLocaleName(LocaleName());
  QApplication app(argc, argv);
  try {
    if (!simulate) {
      // No back end for the host's own disks yet: a host with no USB ports,
      // with the station's files in the user's data folder.
      const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
      QDir().mkpath(data);
      viduza::platform::sim::SimHostOptions hostOptions;
      hostOptions.portCount = 0;
      hostOptions.lcid = options.lcid;
      hostOptions.programPath = (std::filesystem::path(data.toStdString()) / "VIDuza.exe").string();
      viduza::platform::sim::SimHost host(hostOptions);
      viduza::window::TMainForm form(host, false);
      form.show();
      return app.exec();
    }
    viduza::window::SimulatedStation station(options, LanguageSource());
    viduza::window::TMainForm form(station.Host());
    form.show();
    // The disks arrive one after the other, as an operator plugs them.
    std::size_t next = 0;
    QTimer plugging;
    plugging.setInterval(150);
    QObject::connect(&plugging, &QTimer::timeout, [&] {
      if (next < station.DiskCount()) {
        station.Plug(next++);
      } else {
        plugging.stop();
      }
    });
    plugging.start();
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viduza: %s\n", e.what());
    return 1;
  }
}
