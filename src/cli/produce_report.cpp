/*
 * Turns a RunReport into indented JSON text. The text holds one object per listed port with that
 * port's tree lines, one per shared host controller, and the run's totals. Ordered JSON keeps the
 * keys in the order they are written, so the layout stays fixed.
 */
#include "cli/produce_report.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace viduza::cli {
namespace {

// Seconds and factors to the millisecond, as the report has always shown them.
double Milli(double value) { return std::round(value * 1000.0) / 1000.0; }

// Uppercase and unpadded, e.g. 31 gives '0x1F'.
std::string HexCode(std::uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(code));
  return buf;
}

}  // namespace

std::string JsonText(const RunReport& report) {
  // finished is counted from the ports. failed below subtracts it from report.disks as the caller
  // set it.
  std::size_t finished = 0;
  for (const DiskReport& d : report.ports) finished += d.finished ? 1 : 0;
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
  for (const DiskReport& d : report.ports) {
    nlohmann::ordered_json tree = nlohmann::ordered_json::array();
    for (const TreeLineReport& line : d.tree) {
      tree.push_back({{"level", line.level}, {"text", line.text}, {"colour", line.colour}});
    }
    // result appears both as a number and as hex text. Time values pass through Milli, e.g.
    // 2.34567 becomes 2.346, except elapsedSeconds, which is the port's whole-second count.
    // busWaitShare is bus wait over device time, e.g. 1.5 of 6 s gives 0.25, and is 0 when the
    // device time is 0.
    ports.push_back({{"disk", d.disk},
                     {"model", d.model},
                     {"port", d.port},
                     {"drive", d.drive},
                     {"flashType", d.flashType},
                     {"chips", d.chips},
                     {"serial", d.serial},
                     {"totalBlocks", d.totalBlocks},
                     {"badBlocks", d.badBlocks},
                     {"goodBlocks", d.goodBlocks},
                     {"zoneSectors", d.zoneSectors},
                     {"privateZoneSectors", d.privateZoneSectors},
                     {"ran", d.ran},
                     {"result", d.result},
                     {"resultCode", HexCode(d.result)},
                     {"resultText", d.resultText},
                     {"finished", d.finished},
                     {"elapsedSeconds", d.elapsedSeconds},
                     {"wallSeconds", Milli(d.wallSeconds)},
                     {"deviceSeconds", Milli(d.deviceSeconds)},
                     {"bytesWritten", d.bytesWritten},
                     {"hostController", d.hostController},
                     {"busWaitSeconds", Milli(d.busWaitSeconds)},
                     {"busWaitShare", Milli(d.deviceSeconds > 0 ? d.busWaitSeconds / d.deviceSeconds : 0.0)},
                     {"tree", tree}});
  }
  // Stays an empty array when no controller was shared.
  nlohmann::ordered_json controllers = nlohmann::ordered_json::array();
  for (const ControllerReport& c : report.controllers) {
    controllers.push_back({{"controller", c.controller},
                           {"disks", c.disks},
                           {"bytes", c.bytes},
                           {"busSeconds", Milli(c.busSeconds)},
                           {"limitMBps", Milli(c.limitMBps)},
                           {"throughputMBps", Milli(c.throughputMBps)}});
  }
  // dump indents by two spaces and leaves non-ASCII text unescaped; the appended newline ends the
  // file's last line.
  const nlohmann::ordered_json json = {{"job", report.job},
                                       {"disks", report.disks},
                                       {"finished", finished},
                                       {"failed", report.disks - finished},
                                       {"timing", report.timing},
                                       {"speedFactor", Milli(report.speedFactor)},
                                       {"wallSeconds", Milli(report.wallSeconds)},
                                       {"hostControllers", controllers},
                                       {"ports", ports}};
  // Texts are UTF-8 (the catalogue's); a byte that is not is replaced rather
  // than failing the report.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace viduza::cli
