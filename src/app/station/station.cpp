/*
 * Drives the ports from the station thread. Start-up loads the settings and scans the drives, and
 * pumped notifications feed arrival. A start copies the image's configuration and flash type into
 * the port record, then launches one jthread worker for that port. Each worker runs the job, logs
 * production runs and publishes its result under resultsMutex_ before it clears busy_; PortBusy,
 * LastResult and LogProblem all read busy_. Serial counter moves are saved right after starts and
 * before a settings switch, and ShutDown stops, joins and saves only once.
 */
#include "app/station/station.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/computer_name.h"
#include "ports/record_text.h"
#include "production/config_table.h"
#include "production/port_status.h"
#include "production/serial_number.h"
#include "settings/flash_binding.h"
#include "settings/flash_choice_texts.h"
#include "settings/flash_type.h"
#include "settings/manual_flash_choice.h"

namespace viduza::app {

// The list relies on declaration order: ports_, image_, flashChoice_ and options_ are all declared
// before arrival_, which is given references to them.
TStation::TStation(platform::IHost& host, IStationView& view, IStationQuestions& questions)
    : host_(host),
      view_(view),
      questions_(questions),
      messages_(MessageCatalogue::ForUser(host.Text())),
      ports_(std::make_unique<ports::TPortTable>()),
      image_(std::make_unique<settings::TSettingsImage>()),
      store_(host.System().ProgramPath()),
      flashChoice_(*image_),
      arrival_({host.Storage(), *ports_, *image_, flashChoice_, messages_, options_, *this}) {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    rows_[static_cast<std::size_t>(port)] = std::make_unique<ports::TPortRow>(port, view_);
  }
  registration_ = host_.Notifications().RegisterForDeviceChanges(&notifications_);
}

TStation::~TStation() { ShutDown(); }

void TStation::StartUp() {
  // Relative paths (".\LoginFiles", ".\ScanFiles") start from the program's folder.
  host_.System().ChangeDirectory(store_.ProgramFolder().string());
  ports_->ResetUsedRecords();
  for (const auto& row : rows_) row->ClearRow();
  // The file name must be chosen before the image loads, and the image must load before the serial
  // counter and the flash choice are read from it.
  store_.ChooseSettingsFileName();
  store_.LoadSettingsImage(*image_);
  // An INI file that cannot be read leaves the log in its default place.
  const settings::IniFile ini = settings::LoadIniFile(store_.IniPath()).value_or(settings::IniFile());
  log_.SetPlace(ReadLogPlace(ini, store_.SettingsFilePath().parent_path(), platform::ComputerName()));
  // This value is the baseline that SaveHandedOutSerials and SwitchSettingsFile compare against.
  savedSerialCounter_ = std::as_const(*image_).Tail().SerialStartValue();
  flashChoice_.Load();
  // Set before the drive scan, so from here on ShutDown stores the flash choice and saves.
  startedUp_ = true;
  arrival_.ScanPresentDrives();
  RefreshSummary();
}

std::size_t TStation::PumpNotifications() {
  const std::size_t count = notifications_.Pump([this](const platform::VolumeEvent& event) {
    // Events pumped after ShutDown are still counted but are not handed to arrival.
    if (!shutDown_) arrival_.OnVolumeEvent(event);
  });
  // A pre-scan checks the OnlyScan box of the panel; the station keeps it in
  // the image's production configuration.
  if (options_.TakeOnlyScanRequest()) image_->ProductConfig().SetOnlyScan(1);
  // Disks of the other family that came while a port ran.
  if (!shutDown_) arrival_.RetryWaiting();
  return count;
}

bool TStation::IsIdle(int port) const {
  const ports::TPortRow& row = *rows_[static_cast<std::size_t>(port)];
  // Idle means the row shows a drive, its button is enabled, and the port has neither a live
  // worker nor a set running flag.
  return !row.Caption().empty() && row.ButtonEnabled() && !PortBusy(port);
}

bool TStation::IsStartable(int port) const {
  // Adds the check that the record can be produced with the image; ReviewBadBlk uses it to pick
  // out idle ports it will not start.
  return IsIdle(port) && settings::CanProducePort(ports_->RecordByPort(port), *image_);
}

void TStation::StartPort(int port, std::optional<diagnostics::DiagnosticJob> job) {
  const auto slot = static_cast<std::size_t>(port);
  ports::TPortRecord& record = ports_->RecordByPort(port);
  // The record gets its own copies of the configuration and flash type bytes, so the job works
  // from a snapshot and not from the live image.
  const auto config = std::as_const(*image_).ProductConfig().Bytes();
  std::copy(config.begin(), config.end(), record.productConfig.begin());
  // Requires a valid flashTypeIndex: both callers start only ports that pass IsStartable.
  const auto flash = std::as_const(*image_).FlashTypeRecord(static_cast<std::size_t>(record.flashTypeIndex))->Bytes();
  std::copy(flash.begin(), flash.end(), record.flashType.begin());
  const settings::TConstProductConfig snapshot(record.productConfig);
  // The panel's channel button sets the channel mode only when auto-select is disabled; otherwise
  // the record keeps its own.
  if (snapshot.DisAutoSelect() != 0) record.doubleChannel = flashChoice_.DoubleChannelChecked() ? 1 : 0;
  // Is given the image's writable tail, so a start can move the serial counter that
  // SaveHandedOutSerials then saves.
  production::MakeSerialNumber(snapshot, image_->Tail(), host_.Clock(), record.serialText);
  record.elapsedSeconds.store(0);
  view_.AddBadBlockNode(port, std::string_view(record.driveName.data()));
  // At most one mode flag is set; with no job all three are zero, which means production.
  record.listBadBlocksMode = job == diagnostics::DiagnosticJob::ListBadBlocks ? 1 : 0;
  record.bootLoaderTestMode = job == diagnostics::DiagnosticJob::BootLoaderTest ? 1 : 0;
  record.eccTestMode = job == diagnostics::DiagnosticJob::EccTest ? 1 : 0;

  // busy_ clears just before a worker returns, so this join waits only for that thread to exit.
  if (workers_[slot].joinable()) workers_[slot].join();
  {
    std::lock_guard lock(resultsMutex_);
    // The old outcome is cleared before busy_ is set, so the previous job's result is never shown
    // for this run.
    results_[slot].reset();
    logProblems_[slot].clear();
  }
  // Set before the thread exists, so PortBusy is already true when the worker first touches the
  // record.
  busy_[slot].store(true);
  // The configuration inputs and the disk API are captured by value at start, so a later
  // SetDiskApi does not reach a running job; options_ is still read live.
  workers_[slot] = std::jthread([this, port, slot, inputs = ConfigInputs(port), diskApi = diskApi_,
                                 isProduction = !job.has_value()] {
    ports::TPortRow& row = *rows_[slot];
    production::PortContext context{ports_->RecordByPort(port), ports_->DeviceByPort(port), *image_, row, messages_,
                                    inputs, options_};
    production::WorkerPort worker{context, host_.Storage(), row, {host_.Files(), {}}, host_.System(), diskApi};
    const auto started = std::chrono::steady_clock::now();
    const production::WorkerResult result = production::Thread0Execute(worker);
    // jobSeconds measures the worker's own run. It is separate from the timer-counted
    // elapsedSeconds in the record.
    const double jobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string logProblem;
    // The production log is the production's: diagnostic jobs leave none.
    if (isProduction && result.outcome == production::WorkerOutcome::Ran) logProblem = LogJob(port, result, jobSeconds);
    {
      std::lock_guard lock(resultsMutex_);
      // Published under the mutex before busy_ clears, so a reader that sees the port as not busy
      // finds this job's result.
      results_[slot] = result;
      logProblems_[slot] = std::move(logProblem);
    }
    busy_[slot].store(false);
  });
}

void TStation::Disk0Click(int port) {
  if (!ports::TPortTable::IsUsedPort(port)) return;
  const ports::TPortRow& row = *rows_[static_cast<std::size_t>(port)];
  // Ports that are not used, and rows without a drive or with a disabled button, are ignored.
  if (row.Caption().empty() || !row.ButtonEnabled()) return;
  ports::TPortRecord& record = ports_->RecordByPort(port);
  if (record.running.load() != 0) {
    if (questions_.Confirm(messages_.GetMessageText(kMsgStopIt), messages_.GetMessageText(kMsgInformation))) {
      // Clearing running only asks the worker to stop; the worker ends the job itself.
      record.running.store(0);
    }
    return;
  }
  if (!IsStartable(port)) return;
  StartPort(port);
  // Saves at once if this start moved the serial counter.
  SaveHandedOutSerials();
  view_.SetStopAllEnabled(true);
}

void TStation::StartAllClick() {
  // Unlike ReviewBadBlk, this enables Stop All even when no port started.
  view_.ClearBadBlockTree();
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    if (IsStartable(port)) StartPort(port);
  }
  SaveHandedOutSerials();
  view_.SetStopAllEnabled(true);
}

void TStation::ReviewBadBlkClick(diagnostics::DiagnosticJob job) {
  view_.ClearBadBlockTree();
  bool started = false;
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    // Ports that are not idle get no node. Idle ports that cannot be produced get a node with a
    // line that explains why.
    if (!IsIdle(port)) continue;
    if (!IsStartable(port)) {
      const ports::TPortRecord& record = ports_->RecordByPort(port);
      view_.AddBadBlockNode(port, std::string_view(record.driveName.data()));
      rows_[static_cast<std::size_t>(port)]->AddPortTreeLine("No flash type chosen for this disk: not started");
      continue;
    }
    StartPort(port, job);
    started = true;
  }
  SaveHandedOutSerials();
  if (started) view_.SetStopAllEnabled(true);
}

void TStation::SaveHandedOutSerials() {
  // Compares against the counter last read or saved. SaveSettings moves that baseline only when
  // the save succeeds, so a failed save is tried again at the next start.
  if (std::as_const(*image_).Tail().SerialStartValue() != savedSerialCounter_) SaveSettings();
}

void TStation::StopAllClick() {
  if (questions_.Confirm(messages_.GetMessageText(kMsgStopAll), messages_.GetMessageText(kMsgInformation))) {
    for (int port = 0; port < ports::kUsedPortCount; ++port) ports_->RecordByPort(port).running.store(0);
  }
  view_.SetStopAllEnabled(false);
}

void TStation::FlashTypesMoved(const settings::FlashTypeMoves& moved) {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    // A busy port keeps its index, because its worker owns the record.
    if (PortBusy(port)) continue;
    ports::TPortRecord& record = ports_->RecordByPort(port);
    record.flashTypeIndex = moved.NewIndex(record.flashTypeIndex);
  }
  flashChoice_.FollowMoves(moved);
  // Then the same checks an edit gets, now against the renumbered records.
  FlashTypesEdited();
}

void TStation::FlashTypesEdited() {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    if (!IsIdle(port)) continue;
    ports::TPortRecord& record = ports_->RecordByPort(port);
    ports::TPortRow& row = *rows_[static_cast<std::size_t>(port)];
    const settings::FlashBindingCheck check = settings::CheckFlashBinding(record, *image_);
    // An Edited binding keeps the port bound. The bar is renamed only when RenamedFlashText
    // returns a text, and the binding is refreshed either way.
    if (check.state == settings::FlashBinding::Edited) {
      if (const std::optional<std::string> text = settings::RenamedFlashText(
              messages_, row.BarText(), record.identifiedFlashId, check.boundName, check.presentName)) {
        production::SetStatusText(record, *text);
        row.SetBarText(std::string_view(record.statusText.data()));
      }
      settings::RefreshFlashBinding(record, *image_);
    } else if (check.state == settings::FlashBinding::Stale) {
      // Produced with this record the disk could get another flash's
      // geometry: it is bound again only through identification.
      settings::UnbindFlashType(record);
      // Marked for IdentifyEditedPorts, which binds the port again later instead of at once.
      identifyAgain_[static_cast<std::size_t>(port)] = true;
      production::SetStatusText(record, messages_.GetMessageText(kMsgIdentifyAgain));
      row.SetTextColour(production::TextColour::Red);
      row.SetBarText(std::string_view(record.statusText.data()));
    }
  }
}

void TStation::IdentifyEditedPorts() {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    const auto slot = static_cast<std::size_t>(port);
    // std::exchange reads and clears the flag in one step, so each released port is tried once per
    // call, even when it is then skipped.
    if (!std::exchange(identifyAgain_[slot], false)) continue;
    const ports::TPortRecord& record = ports_->RecordByPort(port);
    // A disk pulled since has left its row; a row that holds another disk
    // now was bound by that disk's arrival.
    const std::string letter = ports::RecordText(record.driveName);
    if (!IsIdle(port) || letter.empty() || rows_[slot]->Caption() != letter) continue;
    // The port is bound again from the first character of the drive name and the device path that
    // the record still holds.
    arrival_.AssignPort(letter.front(), ports::RecordText(record.devicePath));
  }
}

void TStation::Timer1Timer() {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    ports::TPortRecord& record = ports_->RecordByPort(port);
    // Only ports whose running flag is set count up, so a finished job's time stays as it was.
    if (record.running.load() != 0) record.elapsedSeconds.fetch_add(1);
  }
}

settings::StoreResult TStation::ShutDown() {
  // A second or later call reports success without saving again.
  if (shutDown_) return {true, {}};
  shutDown_ = true;
  // Every port is asked to stop before any worker is joined, so the workers wind down together and
  // not one after another.
  for (int port = 0; port < ports::kUsedPortCount; ++port) ports_->RecordByPort(port).running.store(0);
  for (std::jthread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // Device handles are closed only after every worker has been joined.
  for (int port = 0; port < ports::kUsedPortCount; ++port) ports_->RecordByPort(port).hDevice.reset();
  host_.Notifications().UnregisterForDeviceChanges(registration_);
  registration_ = 0;
  // A station that never started up has loaded no settings, so nothing is stored or saved.
  if (!startedUp_) return {true, {}};
  flashChoice_.Store();
  return SaveSettings();
}

bool TStation::AnyPortRunning() const {
  for (int port = 0; port < ports::kUsedPortCount; ++port) {
    if (PortBusy(port)) return true;
  }
  return false;
}

bool TStation::PortBusy(int port) const {
  if (!ports::TPortTable::IsUsedPort(port)) return false;
  return busy_[static_cast<std::size_t>(port)].load() || ports_->RecordByPort(port).running.load() != 0;
}

bool TStation::SwitchSettingsFile(std::string_view name, const std::filesystem::path& pickedFolder) {
  if (AnyPortRunning()) return false;
  // Switching to the current file succeeds without doing anything.
  if (name == store_.SettingsFileName()) return true;
  // Saves first when the counter moved, so the old file keeps the serials it handed out.
  if (std::as_const(*image_).Tail().SerialStartValue() != savedSerialCounter_) SaveSettings();
  const settings::SwitchResult result = store_.SwitchSettingsFile(name, *image_, pickedFolder);
  // Only a switch that took place resets the counter baseline, reloads the flash choice list and
  // refreshes the summary.
  if (result.switched) {
    savedSerialCounter_ = std::as_const(*image_).Tail().SerialStartValue();
    flashChoice_.ReloadItems();
    RefreshSummary();
  }
  return true;
}

settings::StoreResult TStation::SaveSettings() {
  settings::StoreResult result = store_.SaveSettingsImage(*image_);
  // The baseline moves only when the save succeeded.
  if (result) savedSerialCounter_ = std::as_const(*image_).Tail().SerialStartValue();
  return result;
}

std::optional<production::WorkerResult> TStation::LastResult(int port) const {
  // nullopt for an unused or busy port. Otherwise the stored result, which is itself nullopt until
  // the port's first job ends.
  if (!ports::TPortTable::IsUsedPort(port) || PortBusy(port)) return std::nullopt;
  std::lock_guard lock(resultsMutex_);
  return results_[static_cast<std::size_t>(port)];
}

std::string TStation::LogProblem(int port) const {
  if (!ports::TPortTable::IsUsedPort(port) || PortBusy(port)) return {};
  std::lock_guard lock(resultsMutex_);
  return logProblems_[static_cast<std::size_t>(port)];
}

// Runs on the worker thread, just before the worker publishes its result.
std::string TStation::LogJob(int port, const production::WorkerResult& result, double jobSeconds) {
  const ports::TPortRecord& record = ports_->RecordByPort(port);
  ports::TPortRow& row = *rows_[static_cast<std::size_t>(port)];
  ProductionRecord entry;
  entry.port = port;
  entry.drive = row.Caption();
  // The row's caption comes first; the record's drive name is used when the row has been emptied.
  if (entry.drive.empty()) entry.drive = ports::RecordText(record.driveName);
  entry.serial = production::UsbSerialOf(record);
  entry.flashType = settings::TConstFlashType(record.flashType).FlashNameEdit();
  entry.chips = record.flashCount;
  entry.totalBlocks = record.totalBlocks;
  entry.badBlocks = record.badBlocks;
  entry.zoneSectors = record.zoneSectors;
  entry.privateZoneSectors = record.privateZoneSectors;
  entry.result = result.code;
  entry.resultText = ports::RecordText(record.statusText);
  entry.elapsedSeconds = record.elapsedSeconds.load();
  entry.jobSeconds = jobSeconds;
  // Append returns an empty string when the entry was written, and otherwise the reason it was
  // not.
  std::string problem = log_.Append(std::move(entry), host_.Clock().Now());
  if (!problem.empty()) {
    // The job's own text stays in front: the production's result is never
    // hidden by the log's trouble.
    const std::string shown = messages_.GetMessageText(kMsgLogNotWritten);
    // The log notice is appended after the job's own bar text, and the reason goes onto the port's
    // tree line.
    row.SetBarText(row.BarText() + "  " + shown);
    row.AddPortTreeLine(shown + ": " + problem);
  }
  return problem;
}

ports::TPortRow& TStation::Row(int port) { return *rows_[static_cast<std::size_t>(port)]; }

bool TStation::SettingFileChange(std::string_view name) { return SwitchSettingsFile(name); }

production::ConfigTableInputs TStation::ConfigInputs(int port) const {
  const settings::TConstProductConfig config = std::as_const(*image_).ProductConfig();
  production::ConfigTableInputs inputs;
  // The controller revision comes from the port table, and the product revision comes from this
  // port's own disk.
  inputs.controllerRevision = ports_->ControllerRevision();
  // The revision of the disk on the port: a batch of both revisions keeps
  // each disk's own.
  inputs.productRevision = arrival_.ProductRevisionOf(port);
  // replaceBlocks comes from the run options as they stand now, not from the image.
  inputs.replaceBlocks = options_.Get().replaceBlocks;
  inputs.ledStatus = config.LedStatus();
  inputs.workLed = config.WorkLed();
  inputs.zone0ImageSectors = config.Zone0ImageSectors();
  inputs.portNumber = port;
  return inputs;
}

void TStation::RefreshSummary() { view_.RefreshSummary(); }

}  // namespace viduza::app
