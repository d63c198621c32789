#pragma once
// The station: the window-independent heart of the tool, which the Qt
// window and the command line both drive. It owns what lives as long as the
// program: the port table with a row per port, the settings image with its
// store and the flash choice working values, the message catalogue, the
// option controls that running jobs read, the arrival handler and one worker
// thread per started port.
//
// Threads. Everything but the workers runs on the station's thread (the
// thread that calls its members): arrival and removal, pumped from the
// host's notifications by PumpNotifications; Start, Stop and the timer;
// start-up and shut-down. A started port's worker owns the port's record
// until it ends; meanwhile the station only clears `running` (Stop) and
// counts `elapsedSeconds` (the timer), and arrival, removal and Start leave
// the port alone. Workers read the image's code store and flash type table,
// so the settings file is never switched while a port runs.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "app/log/production_log.h"
#include "app/messages/message_catalogue.h"
#include "app/station/flash_choice_model.h"
#include "app/station/station_view.h"
#include "diagnostics/review_choice.h"
#include "platform/host.h"
#include "ports/device_arrival.h"
#include "ports/port_row.h"
#include "ports/port_table.h"
#include "production/run_driver.h"
#include "production/run_options.h"
#include "settings/flash_config_model.h"
#include "settings/settings_image.h"
#include "settings/settings_store.h"

namespace viduza::app {

inline constexpr std::uint32_t kMsgInformation = 0x8002;
inline constexpr std::uint32_t kMsgStopIt = 0x80FE;
inline constexpr std::uint32_t kMsgStopAll = 0x80FF;
// "Production log not written": added to a port's text when its record
// could not be logged; the reason goes to a line under the port's node.
inline constexpr std::uint32_t kMsgLogNotWritten = 0x8239;
// "Flash type edited: the disk will be identified again": the bar of a port
// whose flash type was edited away from its disk.
inline constexpr std::uint32_t kMsgIdentifyAgain = 0x8241;

class TStation final : public ports::IArrivalOwner {
 public:
  // Registers for the host's volume notifications at once; they queue until
  // PumpNotifications. `host`, `view` and `questions` must outlive the
  // station.
  TStation(platform::IHost& host, IStationView& view, IStationQuestions& questions);
  // Shuts down if that has not been done.
  ~TStation() override;
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // Start-up: every port record zeroed and every bar emptied, the settings
  // file chosen (the INI file beside the program) and loaded, the production
  // log's folder and station name read from the INI file, every drive
  // already present fed through arrival, the flash choice loaded from the
  // image.
  void StartUp();

  // Hands every volume notification that came since to arrival and
  // removal. Returns how many.
  std::size_t PumpNotifications();

  // A port's Disk button: starts the port's job, or, while it runs, asks
  // "Stop it?" and stops it on OK.
  void Disk0Click(int port);
  // Starts every bound, enabled, idle port. A start that hands out serial
  // numbers of the incrementing mode saves the settings file at once, so
  // that no crash or power cut can hand the same numbers out again.
  void StartAllClick();
  // ReviewBadBlk: empties the bad-block view tree and starts `job` on every
  // bound, enabled, idle port, as a start does (serial number, elapsed
  // time, the port's node). A port without a flash type chosen gets its
  // node with a line that says so and is not started.
  void ReviewBadBlkClick(diagnostics::DiagnosticJob job);
  // Asks "Stop all?" and on OK asks every port to stop; Stop All is then
  // disabled whatever the answer.
  void StopAllClick();
  // Once a second: every running port's elapsed time goes up by one.
  void Timer1Timer();

  // Shut-down: asks every running port to stop, waits for every worker,
  // closes the device handles, stops the notifications, stores the flash
  // choice into the image and saves the settings file. Later calls do
  // nothing. Returns the outcome of the save.
  settings::StoreResult ShutDown();

  // True while any port's worker runs.
  bool AnyPortRunning() const;
  // True while the port's worker has been started and has not ended.
  bool PortBusy(int port) const override;

  // The SettingFile edit's change handler. Refused (false) while any port
  // runs: the workers read the image. The image's serial counter, when it
  // moved since the file was read or saved, is saved first, so that a
  // switch back does not hand out its numbers again. True when the named
  // file is now the settings file.
  // `pickedFolder`: the folder a file was picked in through the file
  // dialog, which it is read from (saves still go to the program's folder).
  bool SwitchSettingsFile(std::string_view name, const std::filesystem::path& pickedFolder = {});

  // The disk API component the runs use to show zone 1 before copying its
  // folder (null: none, and zone 1 folders are not copied). Set while no
  // port runs; it must outlive the station's jobs.
  void SetDiskApi(production::IZoneMapping* diskApi) { diskApi_ = diskApi; }

  // The Flash Config list operations moved records of the flash type
  // table: every idle port's flash type and the settings panel's flash
  // choice follow their records (a deleted record leaves them with none),
  // and the ports are checked as FlashTypesEdited does.
  void FlashTypesMoved(const settings::FlashTypeMoves& moved);
  // An edit of the flash type table was stored. Every idle port bound to a
  // flash type whose record changed only in what its binding does not
  // depend on shows the record's present name on its bar (when the bar
  // shows the binding). A port whose record is gone, or whose kind,
  // identifier, dies or channel rule changed, has no flash type any more
  // (it cannot be started), says so on its bar, and waits for
  // IdentifyEditedPorts.
  void FlashTypesEdited();
  // The ports FlashTypesEdited released go through arrival again: identified
  // against the table as it is now, or given the panel's choice. The window
  // calls it when the administrator pages are left, so that an identifier
  // being typed is not matched half-way.
  void IdentifyEditedPorts();

  // Saves the image as the settings file (the panel store's last step).
  settings::StoreResult SaveSettings();

  // The outcome of the port's last job since start-up; nullopt while it
  // runs or when it has not run.
  std::optional<production::WorkerResult> LastResult(int port) const;
  // Why the record of the port's last job is missing from the production
  // log ("" when it was written, or while the job runs). Every production
  // job that ran is logged as its worker's last act; diagnostic jobs are not.
  std::string LogProblem(int port) const;
  // Where the production log goes (read at start-up).
  ProductionLogPlace LogPlace() const { return log_.Place(); }

  ports::TPortTable& Ports() { return *ports_; }
  const ports::TPortTable& Ports() const { return *ports_; }
  ports::TPortRow& Row(int port) override;
  // The image may be changed only while no port runs (AnyPortRunning).
  settings::TSettingsImage& Image() { return *image_; }
  const settings::TSettingsImage& Image() const { return *image_; }
  settings::SettingsStore& Store() { return store_; }
  TFlashChoiceModel& FlashChoice() { return flashChoice_; }
  production::RunOptions& Options() { return options_; }
  const MessageCatalogue& Messages() const { return messages_; }
  ports::TDeviceArrival& Arrival() { return arrival_; }

 private:
  // ports::IArrivalOwner
  bool SettingFileChange(std::string_view name) override;
  production::ConfigTableInputs ConfigInputs(int port) const override;
  void RefreshSummary() override;

  // Steps 3 to 7 of a start and the worker's launch; `job` sets the mode
  // flags (none: production).
  void StartPort(int port, std::optional<diagnostics::DiagnosticJob> job = std::nullopt);
  // A bound, enabled, idle port; and one with a flash type to work with.
  bool IsIdle(int port) const;
  bool IsStartable(int port) const;
  // Appends the record of the port's ended job to the production log; on a
  // failure the port's text and its node say so. Returns "" or the reason.
  std::string LogJob(int port, const production::WorkerResult& result, double jobSeconds);
  // Saves the settings file when starts moved the serial counter since it
  // was read or saved.
  void SaveHandedOutSerials();

  platform::IHost& host_;
  IStationView& view_;
  IStationQuestions& questions_;
  const MessageCatalogue messages_;
  std::unique_ptr<ports::TPortTable> ports_;
  std::array<std::unique_ptr<ports::TPortRow>, ports::kUsedPortCount> rows_;
  std::unique_ptr<settings::TSettingsImage> image_;
  settings::SettingsStore store_;
  TFlashChoiceModel flashChoice_;
  production::RunOptions options_;
  ports::TDeviceArrival arrival_;
  platform::VolumeNotificationQueue notifications_;
  platform::NotificationRegistration registration_ = 0;
  production::IZoneMapping* diskApi_ = nullptr;
  ProductionLog log_;
  std::uint32_t savedSerialCounter_ = 0;
  bool startedUp_ = false;
  bool shutDown_ = false;

  // Workers: one thread per port, joined before it is started again and at
  // shut-down. `busy_` is set before the thread starts and cleared as the
  // worker's last act.
  std::array<std::jthread, ports::kUsedPortCount> workers_;
  std::array<std::atomic<bool>, ports::kUsedPortCount> busy_{};
  mutable std::mutex resultsMutex_;
  std::array<std::optional<production::WorkerResult>, ports::kUsedPortCount> results_;
  std::array<std::string, ports::kUsedPortCount> logProblems_;
  // Ports released by FlashTypesEdited that IdentifyEditedPorts binds again.
  std::array<bool, ports::kUsedPortCount> identifyAgain_{};
};

}  // namespace viduza::app
