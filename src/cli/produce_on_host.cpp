/*
 * Runs the produce command on the machine's own USB disks. ProduceOnHost writes the settings image
 * and the log folder setting into a work folder, then builds a Linux host, the station and the
 * disk API on it. It pumps their notifications in one thread, first until enough disks are bound
 * to ports, then, after starting all ports or the diagnostic job, until no port runs. Each listed
 * port's record then goes into a RunReport, which is printed. After that the station shuts down,
 * the host's volumes are unmounted and the optional tree and JSON files are written.
 */
#include "cli/produce_on_host.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/station/panel_run_options.h"
#include "app/station/station.h"
#include "cli/produce_job_options.h"
#include "cli/produce_report.h"
#include "cli/produce_view.h"
#include "diagnostics/bad_block_tree.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/linux_host.h"
#include "platform/terminal.h"
#include "platform/work_folder.h"
#include "ports/record_text.h"
#include "production/config_table.h"
#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "settings/flash_type.h"
#include "settings/ini_file.h"
#include "usbdiskapi/usb_disk_api.h"
#include "usbdiskapi/zone_mapping_adapter.h"

namespace viduza::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Both loops sleep this long between pumps, which bounds how soon an event is seen.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// A terminal is redrawn every 200 ms; a plain output gets a line every 2 s, ten times fewer.
constexpr auto kTerminalFrame = std::chrono::milliseconds(200);
constexpr auto kPlainFrame = std::chrono::seconds(2);
// Without a count to wait for, the disks present are taken once none has
// come for this long.
constexpr auto kSettleTime = std::chrono::seconds(3);

// Answers yes to every question the station asks, so no run waits for an operator.
class AlwaysYes final : public app::IStationQuestions {
 public:
  bool Confirm(std::string_view, std::string_view) override { return true; }
};

// Formats to one decimal, e.g. 12.345 gives '12.3 s'.
std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  return buf;
}

// User plus system CPU time of this process so far; the run subtracts a reading taken before its
// start.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // For example, 2 s and 500000 µs give 2.5.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state after the write tells whether it succeeded; the file closes when out leaves
  // scope.
  return static_cast<bool>(out);
}

int BoundPorts(app::TStation& station) {
  int bound = 0;
  // A port counts as bound when its row shows a caption.
  for (int port = 0; port < ports::kUsedPortCount; ++port) bound += station.Row(port).Caption().empty() ? 0 : 1;
  return bound;
}

// Colour names for the report tree. White, and any value outside the switch, give 'white'.
const char* ColourName(production::TextColour colour) {
  switch (colour) {
    case production::TextColour::Blue: return "blue";
    case production::TextColour::Red: return "red";
    case production::TextColour::Purple: return "purple";
    case production::TextColour::Black: return "black";
    case production::TextColour::White: break;
  }
  return "white";
}

}  // namespace

std::string HostDisksRefusal() { return platform::linux_host::MissingCapabilityMessage(); }

int ProduceOnHost(const HostProduceOptions& o, const settings::TSettingsImage& image) {
  // The program's files (the settings files, the format's work files); what
  // a killed run left is removed here.
  platform::WorkFolder work("viduza-produce-");
  const auto bytes = image.Bytes();
  // The same image is written under three file names. Failing to write any one ends the run with
  // status 1, before any disk is touched.
  for (const char* name : {"settings.dll", "Settings.dll", "Settings-v3.dll"}) {
    if (!WriteFile(work.Path() / name, bytes)) {
      std::fprintf(stderr, "viduza-cli produce: cannot write %s\n", (work.Path() / name).string().c_str());
      return 1;
    }
  }
  // Made absolute and normalised, so 'Logs' run from /home/x becomes /home/x/Logs. This form is
  // stored in the ini file and printed at the end.
  const std::filesystem::path logDir = std::filesystem::absolute(o.logDir).lexically_normal();
  if (const std::string problem = settings::WriteIniString(work.Path() / "VIDuza.ini", app::kLogSection,
                                                           app::kLogFolderKey, logDir.string());
      !problem.empty()) {
    std::fprintf(stderr, "viduza-cli produce: %s\n", problem.c_str());
    return 1;
  }

  platform::linux_host::LinuxHostOptions hostOptions;
  hostOptions.lcid = o.lcid;
  hostOptions.programPath = (work.Path() / "VIDuza.exe").string();
  // tempPath ends in a slash, and the folder it names is created before the host is built.
  hostOptions.tempPath = (work.Path() / "tmp").string() + "/";
  std::filesystem::create_directories(work.Path() / "tmp");
  platform::linux_host::LinuxHost host(hostOptions);

  const bool terminal = platform::IsTerminal(stdout);
  ConsoleStationView view(stdout, terminal);
  AlwaysYes yes;
  app::TStation station(host, view, yes);
  // Order matters: the panel's run options are set after StartUp and before the job's overrides.
  // ApplyDiagnosticJobOptions therefore changes the values the panel set, rather than being
  // overwritten by them.
  station.StartUp();
  station.Options().Set(app::PanelRunOptions(station.Image()));
  ApplyDiagnosticJobOptions(station, o.job, o.eccMinByte, o.eccMaxByte);
  usbdiskapi::TUsbDiskOcxApi diskApi(host);
  usbdiskapi::TUsbDiskZoneMapping zoneMapping(diskApi);
  // The station reaches the disks through the zone mapping layer, which wraps the raw disk API.
  station.SetDiskApi(&zoneMapping);
  // One pump delivers the station's queued notifications, then the disk API's; both loops below
  // call it every 20 ms.
  const auto pump = [&] {
    station.PumpNotifications();
    diskApi.ProcessNotifications();
  };

  // The disks: as many as asked for, or those there once no more come.
  const Clock::time_point waitStart = Clock::now();
  // waitSeconds may be fractional and is converted to the clock's own duration; 60 gives a
  // deadline one minute after waitStart.
  const auto deadline = waitStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.waitSeconds));
  // Starting at -1 makes the first pass count as a change, so the settle time runs from the first
  // observed count.
  int lastBound = -1;
  Clock::time_point lastChange = waitStart;
  for (;;) {
    pump();
    const int bound = BoundPorts(station);
    const Clock::time_point now = Clock::now();
    if (bound != lastBound) {
      lastBound = bound;
      lastChange = now;
    }
    // With a target count, the wait ends once that many ports are bound. Without one, it ends when
    // at least one port is bound and the count has not changed for kSettleTime. Example: disks 0,
    // a second disk binds at 1.2 s and nothing more comes, so the loop ends near 4.2 s.
    if (o.disks != 0 ? static_cast<std::size_t>(bound) >= o.disks : (bound > 0 && now - lastChange >= kSettleTime)) {
      break;
    }
    // The deadline ends the wait in either mode; whether enough disks came is judged after the
    // loop.
    if (now >= deadline) break;
    std::this_thread::sleep_for(kPumpInterval);
  }
  const int bound = BoundPorts(station);
  // Too few disks is an error: none at all, or fewer than the count asked for, shuts the station
  // down and exits 1 without starting any job.
  if (bound == 0 || (o.disks != 0 && static_cast<std::size_t>(bound) < o.disks)) {
    std::fprintf(stderr, "viduza-cli produce: %d disk(s) of the family recognised after %s%s\n", bound,
                 Seconds(std::chrono::duration<double>(Clock::now() - waitStart).count()).c_str(),
                 o.disks != 0 ? (", not the " + std::to_string(o.disks) + " waited for").c_str() : "");
    station.ShutDown();
    return 1;
  }
  view.Render(std::to_string(bound) + " disks recognised on this machine's USB ports", true);

  const double cpuStart = CpuSeconds();
  const Clock::time_point start = Clock::now();
  // Seconds from the start to each port's first result; 0.0 marks a port that has not ended yet.
  std::vector<double> portEnd(ports::kUsedPortCount, 0.0);
  // A diagnostic job is started in place of Start All.
  if (o.job) {
    station.ReviewBadBlkClick(*o.job);
  } else {
    station.StartAllClick();
  }
  Clock::time_point nextTick = start + std::chrono::seconds(1);
  Clock::time_point nextFrame = start;
  const auto frame = terminal ? std::chrono::duration_cast<Clock::duration>(kTerminalFrame)
                              : std::chrono::duration_cast<Clock::duration>(kPlainFrame);
  for (;;) {
    pump();
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    for (int port = 0; port < ports::kUsedPortCount; ++port) {
      // End times are recorded before the running test, so a port that ends during the last pump
      // still gets its time.
      if (portEnd[static_cast<std::size_t>(port)] == 0.0 && station.LastResult(port).has_value()) {
        portEnd[static_cast<std::size_t>(port)] = elapsed;
      }
    }
    // The loop ends only when no port is running.
    if (!station.AnyPortRunning()) break;
    if (now >= nextTick) {
      // The station's one-second timer. nextTick advances from itself rather than from now, so
      // ticks stay on whole seconds from the start. After a stall, each pump fires one missed tick
      // until the ticks catch up.
      station.Timer1Timer();
      nextTick += std::chrono::seconds(1);
    }
    if (now >= nextFrame) {
      view.Render("producing ... " + Seconds(elapsed), false);
      // The next frame is spaced from now, so a late frame does not cause a burst of redraws.
      nextFrame = now + frame;
    }
    std::this_thread::sleep_for(kPumpInterval);
  }
  // Wall and CPU time cover only the job, not the wait for disks.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;
  view.Render("done after " + Seconds(wall), true);

  RunReport report;
  report.job = o.job ? "diagnostic" : "produce";
  report.timing = "host";
  report.wallSeconds = wall;
  std::size_t finished = 0, ran = 0;
  // A snapshot of the host's units, used to give each disk its USB place in the listing.
  const std::vector<platform::linux_host::LinuxHost::UnitView> units = host.Units();
  std::printf("\n");
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    const std::optional<production::WorkerResult> result = station.LastResult(port);
    // Ports with neither a result nor a bound disk are left out of the report.
    if (!result && station.Row(port).Caption().empty()) continue;
    const ports::TPortRecord& record = station.Ports().RecordByPort(port);
    DiskReport d;
    // disk is the port's index in the report, 0 for the first port listed.
    d.disk = report.ports.size();
    d.port = port;
    d.drive = station.Row(port).Caption();
    if (d.drive.empty()) d.drive = ports::RecordText(record.driveName);
    // The disk's place on the USB bus, while it is there.
    d.model = "usb";
    for (const auto& unit : units) {
      // Units are matched on the first character of the drive name. A match gives 'usb ' followed
      // by the unit's USB port and block name; otherwise the model stays 'usb'.
      if (!d.drive.empty() && unit.letter == d.drive[0]) d.model = "usb " + unit.usbPort + " " + unit.blockName;
    }
    d.flashType = settings::TConstFlashType(record.flashType).FlashNameEdit();
    d.chips = record.flashCount;
    d.serial = production::UsbSerialOf(record);
    d.totalBlocks = record.totalBlocks;
    d.badBlocks = record.badBlocks;
    d.goodBlocks = record.goodBlocks;
    d.zoneSectors = record.zoneSectors;
    d.privateZoneSectors = record.privateZoneSectors;
    // A port counts as ran for a normal run or a failed diagnostic; a disk that had gone, or a
    // port never started, does not.
    d.ran = result && (result->outcome == production::WorkerOutcome::Ran ||
                       result->outcome == production::WorkerOutcome::DiagnosticFailed);
    d.result = d.ran ? result->code : 0;
    // A port that did not run gets result 0 and a text saying why: either the disk had gone, or
    // the row's bar text.
    d.resultText = d.ran ? ports::RecordText(record.statusText)
                         : (result && result->outcome == production::WorkerOutcome::DiskGone
                                ? "the disk had gone when its job started"
                                : "not started: " + station.Row(port).BarText());
    // Finished needs a normal run with code 0, so a failed diagnostic never counts as finished.
    d.finished = d.ran && result->outcome == production::WorkerOutcome::Ran && d.result == 0;
    for (const diagnostics::TreeLine& line : view.Tree().PortLines(port)) {
      d.tree.push_back({line.level, line.text, ColourName(line.colour)});
    }
    // For a diagnostic job that ran and was not cancelled, the last tree line replaces the status
    // text. This happens only when the tree has lines beyond the port's caption.
    if (o.job && d.ran && d.result != production::kMsgCancel && d.tree.size() > 1) d.resultText = d.tree.back().text;
    // The record's elapsed count is read once here through its atomic load.
    d.elapsedSeconds = record.elapsedSeconds.load();
    d.wallSeconds = portEnd[static_cast<std::size_t>(port)];
    finished += d.finished ? 1 : 0;
    ran += d.ran ? 1 : 0;
    // A disk without a drive name prints '-'; the elapsed time is appended only for ports that
    // ran.
    std::printf("%s: port %-2d %-14s %s%s\n", d.drive.empty() ? "-" : d.drive.c_str(), port, d.model.c_str(),
                d.resultText.c_str(), d.ran ? production::ElapsedTimeText(d.elapsedSeconds).c_str() : "");
    report.ports.push_back(std::move(d));
  }
  report.disks = report.ports.size();
  SayBadBlockViewOrLog(station, view, report, o.job.has_value(), logDir);
  // Failures are listed ports minus finished ones, so ports that never ran count as failed. CPU
  // per disk divides by the ports that ran, e.g. 1.2 s over 3 gives 0.400 s, and is 0 when none
  // ran.
  std::printf("%zu of %zu disks %s, %zu failed, in %s (the tool's CPU time %.2f s, %.3f s per disk)\n", finished,
              report.ports.size(), o.job ? "passed" : "finished", report.ports.size() - finished,
              Seconds(wall).c_str(), cpu, ran != 0 ? cpu / static_cast<double>(ran) : 0.0);

  // Shutting down stores the settings. A failed store is reported but does not change the exit
  // status.
  const settings::StoreResult saved = station.ShutDown();
  if (!saved) std::fprintf(stderr, "viduza-cli produce: settings not saved: %s\n", saved.error.c_str());
  // The volumes the host mounted go before the operator pulls the disks.
  host.UnmountAll();

  bool treeSaved = true;
  // A failed tree save is reported and makes the exit status 1, but the JSON report is still
  // written.
  if (!o.treeFile.empty()) {
    if (const std::string problem = diagnostics::SaveTreeFile(o.treeFile, view.Tree().Lines()); !problem.empty()) {
      std::fprintf(stderr, "viduza-cli produce: the bad-block view was not saved: %s\n", problem.c_str());
      treeSaved = false;
    }
  }
  if (!o.reportFile.empty()) {
    std::ofstream out(o.reportFile, std::ios::trunc);
    out << JsonText(report);
    // A failed report write returns 1 at once, whatever the disks did.
    if (!out) {
      std::fprintf(stderr, "viduza-cli produce: cannot write the report %s\n", o.reportFile.c_str());
      return 1;
    }
  }
  // Returns 0 only when every listed port finished and the tree file, if one was asked for, was
  // saved.
  return finished == report.ports.size() && treeSaved ? 0 : 1;
}

}  // namespace viduza::cli
