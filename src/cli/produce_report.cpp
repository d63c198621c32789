#include "cli/produce_report.h"

#include <cstdio>

namespace viduza::cli {
namespace {

// Texts are UTF-8 (the catalogue's); control characters, quotes and
// backslashes are escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

}  // namespace

std::string JsonText(const RunReport& report) {
  std::size_t finished = 0;
  for (const DiskReport& d : report.ports) finished += d.finished ? 1 : 0;
  std::string out = "{\n";
  out += "  \"disks\": " + std::to_string(report.disks) + ",\n";
  out += "  \"finished\": " + std::to_string(finished) + ",\n";
  out += "  \"failed\": " + std::to_string(report.disks - finished) + ",\n";
  out += "  \"timing\": " + Quoted(report.timing) + ",\n";
  out += "  \"speedFactor\": " + Number(report.speedFactor) + ",\n";
  out += "  \"wallSeconds\": " + Number(report.wallSeconds) + ",\n";
  out += "  \"ports\": [";
  for (std::size_t i = 0; i < report.ports.size(); ++i) {
    const DiskReport& d = report.ports[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n";
    out += "      \"disk\": " + std::to_string(d.disk) + ",\n";
    out += "      \"model\": " + Quoted(d.model) + ",\n";
    out += "      \"port\": " + std::to_string(d.port) + ",\n";
    out += "      \"drive\": " + Quoted(d.drive) + ",\n";
    out += "      \"flashType\": " + Quoted(d.flashType) + ",\n";
    out += "      \"chips\": " + std::to_string(d.chips) + ",\n";
    out += "      \"serial\": " + Quoted(d.serial) + ",\n";
    out += "      \"totalBlocks\": " + std::to_string(d.totalBlocks) + ",\n";
    out += "      \"badBlocks\": " + std::to_string(d.badBlocks) + ",\n";
    out += "      \"goodBlocks\": " + std::to_string(d.goodBlocks) + ",\n";
    out += "      \"zoneSectors\": [" + std::to_string(d.zoneSectors[0]) + ", " + std::to_string(d.zoneSectors[1]) +
           ", " + std::to_string(d.zoneSectors[2]) + "],\n";
    out += "      \"privateZoneSectors\": " + std::to_string(d.privateZoneSectors) + ",\n";
    out += "      \"ran\": " + std::string(d.ran ? "true" : "false") + ",\n";
    out += "      \"result\": " + std::to_string(d.result) + ",\n";
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(d.result));
    out += "      \"resultCode\": " + Quoted(code) + ",\n";
    out += "      \"resultText\": " + Quoted(d.resultText) + ",\n";
    out += "      \"finished\": " + std::string(d.finished ? "true" : "false") + ",\n";
    out += "      \"elapsedSeconds\": " + std::to_string(d.elapsedSeconds) + ",\n";
    out += "      \"wallSeconds\": " + Number(d.wallSeconds) + ",\n";
    out += "      \"deviceSeconds\": " + Number(d.deviceSeconds) + "\n";
    out += "    }";
  }
  out += report.ports.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

}  // namespace viduza::cli
