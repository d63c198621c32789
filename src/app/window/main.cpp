// viduza: the operator's window. Without options it works on this machine's
// own USB disks (the Linux host back end), with the station's files (the INI
// file, the settings files, Lang/) in the user's configuration folder
// ($XDG_CONFIG_HOME/viduza, ~/.config/viduza by default); a process without
// the capabilities that needs says so once at the start and touches no disk.
// `viduza --simulate N [--sim-dir DIR] [--timing instant|realistic]
// [--speed F] [--host-controllers K]` plugs N simulated disks instead
// (sharing K USB host controllers when given), one after the other once the
// window is up, for training and demonstration.

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include "app/language/language_file.h"
#include "app/window/main_form.h"
#include "app/window/simulated_station.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/linux_host.h"
#include "platform/sim/disk/sim_settings.h"
#include "settings/ini_file.h"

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

// The station's folder in the user's configuration folder, with the
// language files the program ships copied in when missing.
std::filesystem::path StationFolder() {
  const std::filesystem::path folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/viduza";
  std::error_code ec;
  std::filesystem::create_directories(folder / "Lang", ec);
  for (const auto& entry : std::filesystem::directory_iterator(LanguageSource(), ec)) {
    const std::filesystem::path target = folder / "Lang" / entry.path().filename();
    if (entry.path().extension() == ".lng" && !std::filesystem::exists(target, ec)) {
      std::filesystem::copy_file(entry.path(), target, ec);
    }
  }
  // A new station starts from the built-in flash database.
  for (const char* name : {"settings.dll", "Settings.dll", "Settings-v3.dll"}) {
    if (std::filesystem::exists(folder / name, ec)) continue;
    const auto image = viduza::platform::sim::BuildSimSettingsImage().Bytes();
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const std::filesystem::path ini = folder / "VIDuza.ini";
  if (std::filesystem::exists(folder / "Lang" / "SimplifiedChinese.lng", ec) &&
      !viduza::settings::LoadIniFile(ini)
           .value_or(viduza::settings::IniFile())
           .Read(viduza::app::LocaleSection(2052), viduza::app::kFormName)) {
    viduza::settings::WriteIniString(ini, viduza::app::LocaleSection(2052), viduza::app::kFormName,
                                     ".\\Lang\\SimplifiedChinese.lng");
  }
  return folder;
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
      const std::filesystem::path folder = StationFolder();
      const std::string programPath = (folder / "VIDuza").string();
      if (const std::string refusal = viduza::platform::linux_host::MissingCapabilityMessage(); !refusal.empty()) {
        // Said once; the window comes up without touching any disk.
        std::fprintf(stderr, "viduza: %s\n", refusal.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("VIDuza"), QString::fromStdString(refusal));
        viduza::platform::sim::SimHostOptions hostOptions;
        hostOptions.portCount = 0;
        hostOptions.lcid = options.lcid;
        hostOptions.programPath = programPath;
        viduza::platform::sim::SimHost host(hostOptions);
        viduza::window::TMainForm form(host, false);
        form.show();
        return app.exec();
      }
      viduza::platform::linux_host::LinuxHostOptions hostOptions;
      hostOptions.lcid = options.lcid;
      hostOptions.programPath = programPath;
      viduza::platform::linux_host::LinuxHost host(hostOptions);
      viduza::window::TMainForm form(host);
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
