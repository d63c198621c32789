#pragma once
// What "viduza-cli produce" reports about each disk, and the report as JSON.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace viduza::cli {

// A line of the port's node in the bad-block view tree.
struct TreeLineReport {
  int level = 0;        // 0: the node's caption, 1: a line under it
  std::string text;
  std::string colour;   // "white", "red", ...
};

struct DiskReport {
  std::size_t disk = 0;      // number of the simulated disk (its host port)
  std::string model;         // the simulated disk's model
  int port = -1;             // the station's port row, -1 when the disk was never bound
  std::string drive;         // drive letter of that row
  std::string flashType;     // name of the flash type it was produced with
  unsigned chips = 0;
  std::string serial;        // the USB serial number the disk now carries
  std::uint32_t totalBlocks = 0;
  std::uint32_t badBlocks = 0;
  std::uint32_t goodBlocks = 0;
  std::array<std::uint32_t, 3> zoneSectors{};
  std::uint32_t privateZoneSectors = 0;
  bool ran = false;          // the production ran (the disk was there at the start)
  std::uint32_t result = 0;  // 0, or the code of the failed phase
  std::string resultText;    // the port's status text
  bool finished = false;
  std::int32_t elapsedSeconds = 0;  // the port's own count (the one-second timer)
  double wallSeconds = 0;           // from Start All to the end of the port's job
  double deviceSeconds = 0;         // the simulated disk's own busy time
  double busWaitSeconds = 0;        // of which waiting for its host controller's bus
  std::uint64_t bytesWritten = 0;   // sent to the disk by the host
  int hostController = -1;          // the shared host controller it hangs on, -1 for a bus of its own
  std::vector<TreeLineReport> tree; // the port's node of the bad-block view
};

// A USB host controller the disks of the batch shared.
struct ControllerReport {
  std::size_t controller = 0;
  std::size_t disks = 0;
  std::uint64_t bytes = 0;        // carried for its disks, both ways
  double busSeconds = 0;          // simulated time those bytes take at its rate
  double limitMBps = 0;           // its rate
  double throughputMBps = 0;      // what the batch had of it (simulated time)
};

struct RunReport {
  std::string job = "produce";  // or the diagnostic job run instead
  std::size_t disks = 0;
  std::string timing;
  double speedFactor = 1;
  double wallSeconds = 0;
  std::vector<DiskReport> ports;
  std::vector<ControllerReport> controllers;  // empty: every disk had a bus of its own
};

std::string JsonText(const RunReport& report);

}  // namespace viduza::cli
