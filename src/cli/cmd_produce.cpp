// viduza-cli produce [--simulate N] [options]: the tool's main job without a
// window. With --simulate, N simulated disks of assorted models are plugged
// into a simulated host; without it the station works on this machine's own
// USB disks (produce_on_host.h). The station recognises and identifies each
// disk as it arrives, starts every port as Start All does and shows each
// port's bar on the terminal until all jobs have ended; then each port's
// final text, a summary line and, on request, a JSON report. The exit status
// is 0 only when every disk was finished.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/station/panel_run_options.h"
#include "app/station/station.h"
#include "cli/cli_parse.h"
#include "cli/command_registry.h"
#include "cli/produce_checks.h"
#include "cli/produce_job_options.h"
#include "cli/produce_on_host.h"
#include "cli/produce_report.h"
#include "cli/produce_settings.h"
#include "cli/produce_view.h"
#include "diagnostics/bad_block_tree.h"
#include "diagnostics/review_choice.h"
#include "platform/sim/disk/host_controllers.h"
#include "platform/sim/disk/sim_disk.h"
#include "platform/sim/disk/sim_settings.h"
#include "platform/sim/host/sim_host.h"
#include "platform/sim/host/unit_export.h"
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
using platform::sim::SimDisk;

// Realistic timing runs the simulated disks this many times faster than
// real disks, so that 18 disks of the assorted models finish in well under
// a minute.
constexpr double kDefaultSpeedFactor = 25.0;
// The run loop sleeps this long between pumps, so notifications are drained about fifty times a
// second.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// On a terminal the progress line is redrawn at most every 200 ms; piped output uses the slower
// frame below so it is not flooded.
constexpr auto kTerminalFrame = std::chrono::milliseconds(200);
constexpr auto kPlainFrame = std::chrono::seconds(2);

// One --inject failure. disk is the zero-based index of a simulated disk. count is N for unplug,
// marker and ecc-bits, and stays 0 for bad-blocks.
struct Injection {
  enum class Kind { Unplug, BadBlocks, Marker, EccBits } kind = Kind::Unplug;
  std::size_t disk = 0;
  std::uint64_t count = 0;
};

// Filled by ParseProduceArguments and read by Produce; each field holds its default until an
// option sets it.
struct Arguments {
  std::size_t simulate = 0;  // none given: the host's own disks
  std::size_t hostDisks = 0;
  // The longest wait for this machine's own disks; it may be set only without --simulate.
  double waitSeconds = 60;
  std::string simDir;
  std::string settingsFile;
  std::string reportFile;
  std::string logDir = "Logs";
  // Cleared only by --timing instant.
  bool realistic = true;
  double speed = kDefaultSpeedFactor;
  std::size_t hostControllers = 0;  // 0: a bus per disk
  // Still empty after parsing without --simulate; with it, the whole catalogue is filled in when
  // --models is absent.
  std::vector<std::string> models;
  std::uint32_t lcid = 1033;
  std::vector<Injection> injections;
  ProduceSettings settings;
  // The diagnostic job run instead of production, if any.
  std::optional<diagnostics::DiagnosticJob> job;
  // The byte counts the ECC test sweeps, 1 to 6 unless --ecc-test sets them.
  int eccMinByte = 1;
  int eccMaxByte = 6;
  std::string treeFile;
};

// MIN:MAX with 1 <= MIN <= MAX <= 255.
bool ParseEccRange(const std::string& text, int& minByte, int& maxByte) {
  // Only the first colon splits the text. "2:9" gives 2 and 9, while "9:2", "0:5" and "3:300" are
  // refused and leave minByte and maxByte as they were.
  const std::size_t colon = text.find(':');
  unsigned long long low = 0, high = 0;
  if (colon == std::string::npos || !ParseUnsigned(text.substr(0, colon), low) ||
      !ParseUnsigned(text.substr(colon + 1), high) || low < 1 || high > 255 || low > high) {
    return false;
  }
  minByte = static_cast<int>(low);
  maxByte = static_cast<int>(high);
  return true;
}

// The job's name in the JSON report; no job means production. The return after the switch covers
// values outside the listed ones.
const char* JobName(const std::optional<diagnostics::DiagnosticJob>& job) {
  if (!job) return "produce";
  switch (*job) {
    case diagnostics::DiagnosticJob::ListBadBlocks:
      return "list-bad-blocks";
    case diagnostics::DiagnosticJob::BootLoaderTest:
      return "bootloader-test";
    case diagnostics::DiagnosticJob::EccTest:
      return "ecc-test";
  }
  return "produce";
}

// White and any value outside the listed colours both give "white".
const char* ColourName(production::TextColour colour) {
  switch (colour) {
    case production::TextColour::Blue:
      return "blue";
    case production::TextColour::Red:
      return "red";
    case production::TextColour::Purple:
      return "purple";
    case production::TextColour::Black:
      return "black";
    case production::TextColour::White:
      break;
  }
  return "white";
}

// The operator answers every question with OK.
class AlwaysYes final : public app::IStationQuestions {
 public:
  // Grants every confirmation the station asks for, so a run never waits on a question.
  bool Confirm(std::string_view, std::string_view) override { return true; }
};

// Splits on commas and drops empty items: "a,,b," gives {"a","b"} and "" gives none. The loop runs
// while start <= size, so the item after the last comma is taken.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

bool ParseInjection(const std::string& text, Injection& injection) {
  // Splits on every colon and keeps empty parts, so "unplug:2:" yields three parts, the last one
  // empty.
  const std::vector<std::string> parts = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = text.find(':', start);
      // When no colon is left, npos - start is still larger than the rest, so substr takes the
      // whole remainder.
      out.push_back(text.substr(start, colon - start));
      if (colon == std::string::npos) return out;
      start = colon + 1;
    }
  }();
  unsigned long long disk = 0, count = 0;
  // The disk index is read for every kind before the kind is known, so a text without a second
  // field fails whatever its kind.
  if (parts.size() < 2 || !ParseUnsigned(parts[1], disk)) return false;
  injection.disk = static_cast<std::size_t>(disk);
  // bad-blocks takes exactly two fields. "bad-blocks:1:3" goes on to the checks below and is
  // refused because no kind there matches.
  if (parts[0] == "bad-blocks" && parts.size() == 2) {
    injection.kind = Injection::Kind::BadBlocks;
    return true;
  }
  // The other kinds need exactly three fields and a count of at least 1; "unplug:0:5" pulls disk 0
  // at its fifth command.
  if (parts.size() != 3 || !ParseUnsigned(parts[2], count) || count == 0) return false;
  injection.count = count;
  if (parts[0] == "ecc-bits") {
    injection.kind = Injection::Kind::EccBits;
    // The ecc-bits count must also be at most 8, so "ecc-bits:0:9" is refused.
    return count <= 8;
  }
  if (parts[0] == "unplug") {
    injection.kind = Injection::Kind::Unplug;
    return true;
  }
  if (parts[0] == "marker") {
    injection.kind = Injection::Kind::Marker;
    return true;
  }
  return false;
}

// The options, each checked as it is read. nullopt: the run goes on;
// otherwise the exit status.
std::optional<int> ParseProduceArguments(const std::vector<std::string>& args, Arguments& a) {
  // Options are declared, parsed, then checked against each other. Simulated-only options without
  // --simulate, host-only options with it, and an injection naming an unplugged disk all give
  // status 2.
  CLI::App command{
      "Produces disks in parallel, as Start All does: N simulated disks of assorted catalogue models\n"
      "are plugged, recognised and produced, each port's bar shown until every job has ended.\n"
      "Without --simulate the disks are this machine's own USB disks of the family (on Linux; it\n"
      "needs CAP_SYS_RAWIO and CAP_SYS_ADMIN, as root has them).",
      "viduza-cli produce"};
  // An option given more than once keeps its last value instead of being refused.
  command.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // --simulate stays 0 when absent, which later selects the host's own disks. When given, it must
  // be between 1 and the used port count.
  AddNumber(
      command, "--simulate", a.simulate, 1, ports::kUsedPortCount,
      "produce N simulated disks (1.." + std::to_string(ports::kUsedPortCount) + ") of assorted catalogue models");
  const std::string hostGroup = "This machine's own disks (without --simulate)";
  AddNumber(command, "--disks", a.hostDisks, 1, ports::kUsedPortCount,
            "wait until N disks are recognised (default: those there once no more come for 3 s)")
      ->type_name("N")
      ->group(hostGroup);
  command
      .add_option("--wait", a.waitSeconds, "wait at most this long for the disks (default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 86400.0).description(""))
      ->group(hostGroup);
  command.add_option("--sim-dir", a.simDir, "keep the disks in DIR (disk0, disk1, ...); disks stored there are reused")
      ->type_name("DIR");
  command
      .add_option("--settings", a.settingsFile,
                  "the settings file to produce with (default: the simulated disks' defaults)")
      ->type_name("FILE");
  command.add_option("--report", a.reportFile, "write a JSON report of every port")->type_name("FILE.json");
  command
      .add_option("--log-dir", a.logDir,
                  "the production log's folder: a record per job in DIR/YYYY-MM-DD.jsonl\n"
                  "(default: Logs in the current folder)")
      ->type_name("DIR")
      ->check(CLI::Validator([](const std::string& dir) { return dir.empty() ? "needs a folder" : ""; }, ""));
  // --timing only sets the realistic flag. "instant" clears it, and the member check refuses any
  // other word.
  command
      .add_option_function<std::string>(
          "--timing", [&a](const std::string& mode) { a.realistic = mode == "realistic"; },
          "realistic (default; sped up, see --speed) or instant")
      ->check(CLI::IsMember({"instant", "realistic"}).description(""))
      ->type_name("instant|realistic");
  AddEach(
      command, "--speed", [&a](const std::string& text) { return ParseSpeedFactor(text, a.speed); },
      "realistic timing this many times faster than real disks, 1 to 1000000 (default 25)")
      ->type_name("FACTOR");
  AddEach(
      command, "--models",
      [&a](const std::string& list) -> std::string {
        // Each --models replaces the whole list. A name missing from the catalogue fails parsing,
        // so every name is known to exist later.
        a.models = SplitList(list);
        if (a.models.empty()) return "needs at least one model";
        for (const std::string& model : a.models) {
          if (!platform::sim::FindSimDiskModel(model)) return "no simulated disk model '" + model + "'";
        }
        return {};
      },
      "the catalogue models to plug, in turn (default: the whole catalogue)")
      ->type_name("A,B,...");
  AddNumber(command, "--host-controllers", a.hostControllers, 1, platform::sim::kMaxHostControllers,
            "the disks share K USB 2.0 host controllers (1.." + std::to_string(platform::sim::kMaxHostControllers) +
                ") of " + std::to_string(platform::sim::kUsb2ControllerMBps) +
                " MB/s, spread over them in order; with realistic\n"
                "timing each transfer waits for its controller's bus (default: a bus per disk)")
      ->type_name("K");
  AddNumber(command, "--locale", a.lcid, 0, 0xFFFF,
            "the operator's locale: 1033 English (default), 2052 or 1028 Chinese")
      ->type_name("LCID");
  AddEach(
      command, "--inject",
      [&a](const std::string& text) {
        Injection injection;
        if (!ParseInjection(text, injection)) {
          return "takes unplug:K:N, bad-blocks:K, marker:K:N or ecc-bits:K:N (N 1..8), not '" + text + "'";
        }
        a.injections.push_back(injection);
        return std::string();
      },
      "a failure, once per --inject:\n"
      "unplug:K:N      disk K is pulled at its N-th command after the start\n"
      "bad-blocks:K    disk K comes from the factory with every block bad\n"
      "marker:K:N      a block marker of disk K does not take N times\n"
      "ecc-bits:K:N    the ECC of disk K corrects only N bits (1..8) of a byte")
      ->type_name("KIND:DISK[:N]");
  // ProduceSettings adds its own options here; their values are applied to the image later, in
  // BuildImage.
  a.settings.AddOptions(command);

  const std::string jobs = "Instead of production (one of them)";
  CLI::Option* ecc = AddEach(
                         command, "--ecc-test",
                         [&a](const std::string& range) {
                           if (!ParseEccRange(range, a.eccMinByte, a.eccMaxByte)) {
                             return "takes MIN:MAX with 1 <= MIN <= MAX <= 255, not '" + range + "'";
                           }
                           a.job = diagnostics::DiagnosticJob::EccTest;
                           return std::string();
                         },
                         "the ECC test: a production, then the sweep of bit errors once for every\n"
                         "byte count MIN..MAX (1..255)")
                         ->type_name("MIN:MAX")
                         ->group(jobs);
  CLI::Option* bootLoader = command
                                .add_flag_callback(
                                    "--bootloader-test", [&a] { a.job = diagnostics::DiagnosticJob::BootLoaderTest; },
                                    "the boot-loader test: productions one after the other, each placing the\n"
                                    "system information further on, until none fits")
                                ->group(jobs);
  CLI::Option* list = command
                          .add_flag_callback(
                              "--list-bad-blocks", [&a] { a.job = diagnostics::DiagnosticJob::ListBadBlocks; },
                              "list the bad blocks of the table each disk's last production stored")
                          ->group(jobs);
  // The three diagnostic jobs exclude one another, so at most one sets job. With none set, the run
  // is a production.
  ecc->excludes(bootLoader)->excludes(list);
  bootLoader->excludes(list);
  command
      .add_option("--bad-block-view", a.treeFile,
                  "save the bad-block view tree as text (a tab per level, CR LF, UTF-8)")
      ->type_name("FILE.txt");
  // nullopt means parsing went through and the checks below still apply; a value is the exit
  // status.
  if (const auto status = ParseArguments(command, args)) return status;

  // Without --simulate, any option that only simulated disks use is refused. The model list stays
  // empty because no simulated disk is built.
  if (a.simulate == 0) {
    for (const char* simulated : {"--sim-dir", "--timing", "--speed", "--models", "--host-controllers", "--inject"}) {
      if (command.count(simulated) != 0) {
        std::fprintf(stderr, "viduza-cli produce: %s works on simulated disks only (with --simulate N)\n",
                     simulated);
        return 2;
      }
    }
    return std::nullopt;
  }
  // With --simulate, the options for this machine's disks are refused in turn.
  for (const char* host : {"--disks", "--wait"}) {
    if (command.count(host) != 0) {
      std::fprintf(stderr, "viduza-cli produce: %s is for this machine's own disks, not with --simulate\n", host);
      return 2;
    }
  }
  for (const Injection& injection : a.injections) {
    // Disks are zero-based: with --simulate 3, disks 0 to 2 pass and disk 3 is refused.
    if (injection.disk >= a.simulate) {
      std::fprintf(stderr, "viduza-cli produce: --inject names disk %zu, but only %zu are plugged\n", injection.disk,
                   a.simulate);
      return 2;
    }
  }
  // Without --models, every catalogue model is used, in catalogue order.
  if (a.models.empty()) {
    for (const auto& model : platform::sim::SimDiskCatalogue()) a.models.push_back(model.name);
  }
  return std::nullopt;
}

// Why a bound port has no result of a job that ran: its disk was gone when
// the job started, a diagnostic was refused, or the job was never started
// (no flash type identified: the row's text says why).
std::string NotRunText(const std::optional<production::WorkerResult>& result, const ports::TPortRow& row) {
  // A DiskGone result has its own text. Every other case uses the row's bar text, which holds the
  // reason when there is one.
  if (result && result->outcome == production::WorkerOutcome::DiskGone) {
    return "the disk had gone when its job started";
  }
  const std::string text = row.BarText();
  return "not started" + (text.empty() ? std::string() : ": " + text);
}

// Creates or truncates the file; the stream's state after the write tells whether it succeeded.
bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The settings image to produce with: the file given, or the simulated
// disks' defaults; then the options over it. Returns 0, or the exit status
// (1: the file cannot be read, 2: the options are refused).
int BuildImage(const Arguments& a, settings::TSettingsImage& image) {
  // Without --settings the image holds the simulated disks' defaults; a settings file that cannot
  // be read returns 1.
  if (a.settingsFile.empty()) {
    image = platform::sim::BuildSimSettingsImage();
  } else if (const std::string problem = ReadSettingsFile(a.settingsFile, image); !problem.empty()) {
    std::fprintf(stderr, "viduza-cli produce: %s\n", problem.c_str());
    return 1;
  }
  // The options are applied over either image; any refusal returns 2, the same status as other bad
  // options.
  if (const std::string refused = a.settings.Apply(image); !refused.empty()) {
    std::fprintf(stderr, "viduza-cli produce: %s\n", refused.c_str());
    return 2;
  }
  return 0;
}

// One decimal place: 12.34 gives "12.3 s".
std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  return buf;
}

// A disk's own figures on its port's line: the bytes the host wrote to it,
// its device time and, on a shared bus, the share of it spent waiting for
// the bus.
std::string DiskFigures(const DiskReport& d, bool sharedBus) {
  // For bytesWritten 12,500,000, device time 4.0 s and bus wait 1.0 s, the text is "12.5 MB
  // written, 4.0 s of device time, 25 % waiting for the bus". The share is left out when device
  // time is 0, so nothing divides by zero.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.1f MB written, %s of device time", static_cast<double>(d.bytesWritten) / 1e6,
                Seconds(d.deviceSeconds).c_str());
  std::string text = buf;
  if (sharedBus && d.deviceSeconds > 0) {
    std::snprintf(buf, sizeof buf, ", %.0f %% waiting for the bus", 100.0 * d.busWaitSeconds / d.deviceSeconds);
    text += buf;
  }
  return text;
}

// Parses, builds the settings image, then either hands over to ProduceOnHost or runs the
// simulation. A simulated run plugs the disks, starts the job, loops until no port runs, then
// prints, saves and reports.
int Produce(const std::vector<std::string>& args) {
  Arguments a;
  if (const auto status = ParseProduceArguments(args, a)) return *status;

  if (a.simulate == 0) {
    // Refused before anything of the machine's disks is looked at.
    if (const std::string refusal = HostDisksRefusal(); !refusal.empty()) {
      std::fprintf(stderr, "viduza-cli produce: %s\n", refusal.c_str());
      return 1;
    }
  }
  settings::TSettingsImage image;
  // The image is built before the branch, so both host and simulated runs get the same settings
  // and the same exit statuses for them.
  if (const int status = BuildImage(a, image); status != 0) return status;
  if (a.simulate == 0) {
    HostProduceOptions host;
    host.disks = a.hostDisks;
    host.waitSeconds = a.waitSeconds;
    host.reportFile = a.reportFile;
    host.logDir = a.logDir;
    host.lcid = a.lcid;
    host.job = a.job;
    host.eccMinByte = a.eccMinByte;
    host.eccMaxByte = a.eccMaxByte;
    host.treeFile = a.treeFile;
    // The host run ends here with its own status; nothing below applies to it.
    return ProduceOnHost(host, image);
  }
  // The simulation folder is checked for the disk count before any disk is loaded or made.
  if (!a.simDir.empty()) {
    if (const std::string problem = CheckSimDir(a.simDir, a.simulate); !problem.empty()) {
      std::fprintf(stderr, "viduza-cli produce: %s\n", problem.c_str());
      return 1;
    }
  }
  // The program's files (the settings files, the format's work files); what
  // a killed run left is removed here.
  platform::WorkFolder work("viduza-produce-");
  // The same image bytes are written under both settings file names in the work folder.
  const auto bytes = image.Bytes();
  for (const char* name : {"settings.dll", "Settings-v3.dll"}) {
    if (!WriteFile(work.Path() / name, bytes)) {
      std::fprintf(stderr, "viduza-cli produce: cannot write %s\n", (work.Path() / name).string().c_str());
      return 1;
    }
  }

  // The station finds its log folder in the INI file beside the program, as
  // the window's does.
  const std::filesystem::path logDir = std::filesystem::absolute(a.logDir).lexically_normal();
  // The log folder is made absolute and normalised before it goes into VIDuza.ini.
  // SayBadBlockViewOrLog reuses it at the end.
  if (const std::string problem = settings::WriteIniString(work.Path() / "VIDuza.ini", app::kLogSection,
                                                           app::kLogFolderKey, logDir.string());
      !problem.empty()) {
    std::fprintf(stderr, "viduza-cli produce: %s\n", problem.c_str());
    return 1;
  }

  // The host has every used port. Its program path lies in the work folder, where the settings
  // files and VIDuza.ini were written.
  platform::sim::SimHostOptions hostOptions;
  hostOptions.portCount = ports::kUsedPortCount;
  hostOptions.lcid = a.lcid;
  hostOptions.programPath = (work.Path() / "VIDuza.exe").string();
  // The temporary path ends with a slash.
  hostOptions.tempPath = (work.Path() / "tmp").string() + "/";
  platform::sim::SimHost host(hostOptions);

  // The disks: those stored in the simulation folder, new ones otherwise.
  platform::sim::SimTimingOptions timing;
  timing.mode = a.realistic ? platform::sim::SimTimingMode::Realistic : platform::sim::SimTimingMode::Instant;
  timing.speedFactor = a.speed;
  std::vector<std::shared_ptr<SimDisk>> disks;
  std::vector<std::filesystem::path> storedFolders;  // where each disk is kept, when it is
  platform::sim::SimBusLayout bus;
  // A bus layout exists only with --host-controllers; an empty layout means each disk has its own
  // bus.
  if (a.hostControllers != 0) bus = platform::sim::SpreadOverHostControllers(a.hostControllers, a.simulate);
  // ownBus keeps the timing without a controller. Each disk starts from it, so one disk's
  // controller never carries over to the next.
  const platform::sim::SimTimingOptions ownBus = timing;
  for (std::size_t i = 0; i < a.simulate; ++i) {
    timing = ownBus;
    // controllerOfDisk maps a disk's index to its controller in the layout.
    if (!bus.controllers.empty()) timing.hostController = bus.controllers[bus.controllerOfDisk[i]];
    std::shared_ptr<SimDisk> disk;
    std::filesystem::path stored;
    const bool badBlocks = std::any_of(a.injections.begin(), a.injections.end(), [i](const Injection& j) {
      return j.disk == i && j.kind == Injection::Kind::BadBlocks;
    });
    const auto eccBits = std::find_if(a.injections.begin(), a.injections.end(), [i](const Injection& j) {
      return j.disk == i && j.kind == Injection::Kind::EccBits;
    });
    if (!a.simDir.empty()) {
      stored = platform::sim::StoredDiskFolder(a.simDir, i);
      std::error_code ec;
      // A stored disk is loaded only from a folder that exists and is not empty. Otherwise a new
      // disk is made below and saved to that folder at the end.
      if (std::filesystem::is_directory(stored, ec) && !std::filesystem::is_empty(stored, ec)) {
        std::string error;
        disk = SimDisk::Load(stored, &error, timing);
        if (!disk) {
          std::fprintf(stderr, "viduza-cli produce: cannot reuse disk %zu of %s: %s\n", i, a.simDir.c_str(),
                       error.c_str());
          return 1;
        }
        // bad-blocks and ecc-bits change the model a disk is built from, so they cannot apply to a
        // loaded disk.
        if (badBlocks || eccBits != a.injections.end()) {
          std::fprintf(stderr, "viduza-cli produce: --inject %s:%zu needs a new disk, not a stored one\n",
                       badBlocks ? "bad-blocks" : "ecc-bits", i);
          return 2;
        }
      }
    }
    if (!disk) {
      // Models are taken in turn: with A,B and five disks, disks 0 to 4 get A, B, A, B, A. value()
      // cannot fail because each name was checked while parsing.
      platform::sim::SimDiskModel model = platform::sim::FindSimDiskModel(a.models[i % a.models.size()]).value();
      // A factory rate of 10000 per 10000 makes every block bad.
      if (badBlocks) model.defects.factoryBadPer10k = 10000;
      if (eccBits != a.injections.end()) model.eccCorrectableBits = static_cast<std::uint8_t>(eccBits->count);
      disk = std::make_shared<SimDisk>(model, timing);
    }
    // An empty path is pushed when there is no simulation folder, so the save loop after the run
    // skips that disk.
    storedFolders.push_back(stored);
    disks.push_back(std::move(disk));
  }

  // Whether stdout is a terminal sets both the view's mode and the frame interval below.
  const bool terminal = platform::IsTerminal(stdout);
  ConsoleStationView view(stdout, terminal);
  AlwaysYes yes;
  app::TStation station(host, view, yes);
  // StartUp runs before the run options are set from the station's image.
  station.StartUp();
  station.Options().Set(app::PanelRunOptions(station.Image()));
  ApplyDiagnosticJobOptions(station, a.job, a.eccMinByte, a.eccMaxByte);
  // The disk API component captures the disks present after the station's
  // start-up pass; the runs use it to show zone 1 for its files.
  usbdiskapi::TUsbDiskOcxApi diskApi(host);
  usbdiskapi::TUsbDiskZoneMapping zoneMapping(diskApi);
  station.SetDiskApi(&zoneMapping);
  // Drains both the station's and the disk API's notifications. Plugging and the run loop both
  // call it.
  const auto pump = [&] {
    station.PumpNotifications();
    diskApi.ProcessNotifications();
  };

  // Plugged one after the other, each recognised and identified as it comes.
  for (std::size_t i = 0; i < disks.size(); ++i) {
    // Pumping after each plug lets the station recognise and identify one disk before the next
    // arrives.
    host.Plug(i, disks[i]);
    pump();
  }
  // -1 marks a disk that no port shows. A disk is bound to the first port whose caption equals one
  // of its drive letters, and the search stops once it is bound.
  std::vector<int> portOfDisk(disks.size(), -1);
  for (std::size_t i = 0; i < disks.size(); ++i) {
    for (const char letter : host.DriveLetters(i)) {
      for (int port = 0; port < ports::kUsedPortCount && portOfDisk[i] < 0; ++port) {
        if (station.Row(port).Caption() == std::string(1, letter)) portOfDisk[i] = port;
      }
    }
  }
  std::size_t bound = 0;
  // Counts the disks bound to a port, for the line below.
  for (const int port : portOfDisk) bound += port >= 0 ? 1 : 0;
  std::string timingText =
      a.realistic ? "realistic timing, " + std::to_string(static_cast<int>(a.speed)) + "x" : "instant timing";
  if (!bus.controllers.empty()) {
    timingText += ", " + std::to_string(bus.controllers.size()) + " host controller(s) of " +
                  std::to_string(platform::sim::kUsb2ControllerMBps) + " MB/s";
  }
  view.Render(std::to_string(bound) + " of " + std::to_string(disks.size()) + " disks recognised (" + timingText + ")",
              true);

  // Unplug and marker failures are armed after recognition, so they count commands from the job
  // on; bad-blocks and ecc-bits are already in the disks' models.
  for (const Injection& injection : a.injections) {
    SimDisk& disk = *disks[injection.disk];
    if (injection.kind == Injection::Kind::Unplug) disk.InjectUnplugAtCommand(injection.count);
    if (injection.kind == Injection::Kind::Marker) {
      const platform::sim::SimDiskModel& model = disk.Model();
      disk.InjectMarkerCheckFailures({0, model.blocksPerChip / 2}, static_cast<std::uint32_t>(injection.count));
    }
  }

  // Start All, then the station's loop until every job has ended.
  const Clock::time_point start = Clock::now();
  // 0.0 means the port's end has not been seen yet.
  std::vector<double> portEnd(ports::kUsedPortCount, 0.0);
  // A diagnostic job goes through the review click instead of Start All.
  if (a.job) {
    station.ReviewBadBlkClick(*a.job);
  } else {
    station.StartAllClick();
  }
  // The station's timer is called once per elapsed second. nextTick advances by whole seconds, so
  // a late pass catches up one tick per loop.
  Clock::time_point nextTick = start + std::chrono::seconds(1);
  Clock::time_point nextFrame = start;
  const auto frame = terminal ? std::chrono::duration_cast<Clock::duration>(kTerminalFrame)
                              : std::chrono::duration_cast<Clock::duration>(kPlainFrame);
  for (;;) {
    pump();
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    for (int port = 0; port < ports::kUsedPortCount; ++port) {
      // A port's end time is stamped once, on the first pass where it has a caption and a last
      // result.
      if (portEnd[static_cast<std::size_t>(port)] == 0.0 && !station.Row(port).Caption().empty() &&
          station.LastResult(port).has_value()) {
        portEnd[static_cast<std::size_t>(port)] = elapsed;
      }
    }
    // The check comes after the pump and the stamping, so the ports that end last still get their
    // end times.
    if (!station.AnyPortRunning()) break;
    if (now >= nextTick) {
      station.Timer1Timer();
      nextTick += std::chrono::seconds(1);
    }
    if (now >= nextFrame) {
      view.Render("producing ... " + Seconds(elapsed), false);
      // The next frame is counted from now, so a slow pass delays frames instead of bunching them.
      nextFrame = now + frame;
    }
    std::this_thread::sleep_for(kPumpInterval);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  view.Render("done after " + Seconds(wall), true);

  // Each port's outcome.
  RunReport report;
  report.job = JobName(a.job);
  report.disks = disks.size();
  report.timing = a.realistic ? "realistic" : "instant";
  // With instant timing the report's speed factor is 0.
  report.speedFactor = a.realistic ? a.speed : 0.0;
  report.wallSeconds = wall;
  std::size_t finished = 0;
  double busiest = 0;
  std::printf("\n");
  for (std::size_t i = 0; i < disks.size(); ++i) {
    DiskReport d;
    d.disk = i;
    d.model = disks[i]->Model().name;
    d.port = portOfDisk[i];
    const platform::sim::SimDiskStats stats = disks[i]->Stats();
    d.deviceSeconds = static_cast<double>(stats.busyMicros) / 1e6;
    d.busWaitSeconds = static_cast<double>(stats.busWaitMicros) / 1e6;
    d.bytesWritten = stats.bytesWritten;
    if (!bus.controllers.empty()) d.hostController = static_cast<int>(bus.controllerOfDisk[i]);
    busiest = std::max(busiest, d.deviceSeconds);
    if (d.port >= 0) {
      const ports::TPortRecord& record = station.Ports().RecordByPort(d.port);
      const std::optional<production::WorkerResult> result = station.LastResult(d.port);
      d.drive = station.Row(d.port).Caption();
      // An empty caption falls back to the drive name stored in the port's record.
      if (d.drive.empty()) d.drive = ports::RecordText(record.driveName);
      d.flashType = settings::TConstFlashType(record.flashType).FlashNameEdit();
      d.chips = record.flashCount;
      d.serial = production::UsbSerialOf(record);
      d.totalBlocks = record.totalBlocks;
      d.badBlocks = record.badBlocks;
      d.goodBlocks = record.goodBlocks;
      d.zoneSectors = record.zoneSectors;
      d.privateZoneSectors = record.privateZoneSectors;
      // A job ran when its outcome is Ran or DiagnosticFailed. A disk counts as finished only for
      // Ran with result code 0.
      d.ran = result && (result->outcome == production::WorkerOutcome::Ran ||
                         result->outcome == production::WorkerOutcome::DiagnosticFailed);
      d.result = d.ran ? result->code : 0;
      d.resultText = d.ran ? ports::RecordText(record.statusText) : NotRunText(result, station.Row(d.port));
      d.finished = d.ran && result->outcome == production::WorkerOutcome::Ran && d.result == 0;
      for (const diagnostics::TreeLine& line : view.Tree().PortLines(d.port)) {
        d.tree.push_back({line.level, line.text, ColourName(line.colour)});
      }
      // A diagnostic job tells its outcome in its last line (a stop on the bar).
      if (a.job && d.ran && d.result != production::kMsgCancel && d.tree.size() > 1) {
        d.resultText = d.tree.back().text;
      }
      d.elapsedSeconds = record.elapsedSeconds.load();
      // The wall time at which this port's end was stamped by the run loop.
      d.wallSeconds = portEnd[static_cast<std::size_t>(d.port)];
    } else {
      d.resultText = "not recognised";
    }
    finished += d.finished ? 1 : 0;
    // A disk with no drive shows "-", and the elapsed time is appended only when its job ran.
    std::printf("%s: %-24s %s%s  [%s]\n", d.drive.empty() ? "-" : d.drive.c_str(), d.model.c_str(),
                d.resultText.c_str(), d.ran ? production::ElapsedTimeText(d.elapsedSeconds).c_str() : "",
                DiskFigures(d, !bus.controllers.empty() && a.realistic).c_str());
    report.ports.push_back(std::move(d));
  }
  SayBadBlockViewOrLog(station, view, report, a.job.has_value(), logDir);
  // The controllers: what the batch had of each against its rate, in
  // simulated time (the run's wall time at the speed factor, or with
  // instant timing the busiest of its disks' device time).
  double busiestBus = 0;
  for (std::size_t c = 0; c < bus.controllers.size(); ++c) {
    ControllerReport r;
    r.controller = c;
    r.bytes = bus.controllers[c]->Bytes();
    r.busSeconds = static_cast<double>(bus.controllers[c]->BusMicros()) / 1e6;
    r.limitMBps = bus.controllers[c]->MegabytesPerSecond();
    // Throughput is measured over this span. With realistic timing it is wall time times the speed
    // factor; with instant timing it is the largest device time of this controller's disks. 100 MB
    // over 20 s of wall time at 25x gives 0.2 MB/s.
    double span = a.realistic ? wall * a.speed : 0.0;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      if (bus.controllerOfDisk[i] != c) continue;
      ++r.disks;
      if (!a.realistic) span = std::max(span, report.ports[i].deviceSeconds);
    }
    // A span of zero gives a throughput of 0 instead of dividing by zero.
    r.throughputMBps = span > 0 ? static_cast<double>(r.bytes) / span / 1e6 : 0.0;
    busiestBus = std::max(busiestBus, r.busSeconds);
    report.controllers.push_back(r);
  }
  // "failed" is every disk not finished, including those that were never recognised.
  std::printf("%zu of %zu disks %s, %zu failed, in %s", finished, disks.size(), a.job ? "passed" : "finished",
              disks.size() - finished, Seconds(wall).c_str());
  // A wall time of 4 s at 25x with a busiest disk of 80 s prints 1.25: the simulated run took 1.25
  // times the busiest disk's own time.
  if (a.realistic && std::max(busiest, busiestBus) > 0) {
    if (bus.controllers.empty()) {
      std::printf(" (busiest disk %s of device time at %gx: wall / device = %.2f)", Seconds(busiest).c_str(),
                  a.speed, wall * a.speed / busiest);
    } else {
      std::printf(" (busiest disk %s of device time, busiest bus %s at %gx: wall / the larger = %.2f)",
                  Seconds(busiest).c_str(), Seconds(busiestBus).c_str(), a.speed,
                  wall * a.speed / std::max(busiest, busiestBus));
    }
  }
  for (const ControllerReport& r : report.controllers) {
    std::printf("; controller %zu: %zu disks, %.1f MB, %.1f of %.0f MB/s", r.controller, r.disks,
                static_cast<double>(r.bytes) / 1e6, r.throughputMBps, r.limitMBps);
  }
  std::printf("\n");

  // A failure to save the settings is only reported and does not change the exit status.
  const settings::StoreResult saved = station.ShutDown();
  if (!saved) std::fprintf(stderr, "viduza-cli produce: settings not saved: %s\n", saved.error.c_str());
  // The disks are kept once they are pulled; a disk that cannot be stored
  // fails the run.
  bool stored = true;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    // Each disk is pulled before it is saved, and a disk with no stored folder is not saved.
    host.Unplug(i);
    std::string error;
    if (!storedFolders[i].empty() && !disks[i]->Save(storedFolders[i], &error, a.simDir)) {
      std::fprintf(stderr, "viduza-cli produce: disk %zu was not kept: %s\n", i, error.c_str());
      stored = false;
    }
  }

  bool treeSaved = true;
  // The bad-block view is saved only with --bad-block-view; a failed save makes the exit status 1.
  if (!a.treeFile.empty()) {
    const std::vector<diagnostics::TreeLine> lines = view.Tree().Lines();
    if (const std::string problem = diagnostics::SaveTreeFile(a.treeFile, lines); !problem.empty()) {
      std::fprintf(stderr, "viduza-cli produce: the bad-block view was not saved: %s\n", problem.c_str());
      treeSaved = false;
    }
  }

  // The report is written last. A failure to write it returns 1, even when every disk finished.
  if (!a.reportFile.empty()) {
    std::ofstream out(a.reportFile, std::ios::trunc);
    out << JsonText(report);
    if (!out) {
      std::fprintf(stderr, "viduza-cli produce: cannot write the report %s\n", a.reportFile.c_str());
      return 1;
    }
  }
  // 0 needs every disk finished, every stored disk saved and the tree file written if one was
  // asked for.
  return finished == disks.size() && stored && treeSaved ? 0 : 1;
}

const CommandRegistration kRegistration("produce",
                                        {"produce [--simulate N] [options]",
                                         "produce disks in parallel, as Start All does (produce --help)", Produce});

}  // namespace
}  // namespace viduza::cli
