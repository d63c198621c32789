// The boot-loader test: the production runs again and again, each low-level
// format placing the system information at the next position of its
// search (sysInfoSearchStart moves on with every format). After each run
// the controller is asked whether its boot loader comes up, and a line
// names the page the system information now lies at and the answer.
//
// The loop ends when a run fails (the search found no further position, or
// anything else went wrong: the bar keeps its message), when the operator
// stops the port (no line for the stopped run), or when a run left the
// search where it was (with OnlyScan no format runs at all), since every
// further run would test the same page again.

#include "device/vendor_commands.h"
#include "diagnostics/diagnostic_jobs.h"
#include "diagnostics/tree_line_texts.h"
#include "production/message_codes.h"
#include "production/phase_progress.h"
#include "settings/flash_type.h"

namespace viduza::diagnostics {

using production::WorkerOutcome;
using production::WorkerResult;

WorkerResult BootLoaderTest(production::WorkerPort& worker) {
  if (!production::OpenPortDevice(worker)) return {WorkerOutcome::DiskGone, 0};
  production::PortContext& context = worker.context;
  ports::TPortRecord& record = context.record;
  record.running.store(1);
  record.sysInfoSearchStart = 0;

  WorkerResult result{WorkerOutcome::Ran, 0};
  int pages = 0;
  for (;;) {
    const std::uint32_t searchStart = record.sysInfoSearchStart;
    const std::uint32_t code = production::RunProduction(context, production::WorkerRunEnvironment(worker));
    if (production::StopRequested(context)) {
      // A stop that came after the run's last check still ends the test.
      if (code != production::kMsgCancel) production::ShowCancel(context);
      result = {WorkerOutcome::Ran, production::kMsgCancel};
      break;
    }
    // No further position: the test is done.
    if (code == production::kMsgSysInfoPosition && pages > 0) break;
    if (code != 0) {
      result = {WorkerOutcome::DiagnosticFailed, code};
      break;
    }
    if (record.sysInfoSearchStart == searchStart) {
      context.view.AddPortTreeLine("BootLoader Test ends: the run placed no system information after page " +
                                   std::to_string(searchStart));
      break;
    }
    const bool answered = device::CheckBootLoader(context.device, record.hDevice);
    const settings::TConstFlashType flash(std::span<const std::uint8_t, ports::kFlashTypeSize>(record.flashType));
    context.view.AddPortTreeLine(BootLoaderLine(flash.SysInfoPage(), answered));
    ++pages;
  }
  // A test that tested no page has nothing to show for itself.
  if (pages == 0 && result.outcome == WorkerOutcome::Ran && result.code == 0) {
    result.outcome = WorkerOutcome::DiagnosticFailed;
  }
  record.running.store(0);
  record.hDevice.reset();
  return result;
}

}  // namespace viduza::diagnostics
