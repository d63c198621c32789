#pragma once
// Serves one simulated disk as a USB device over the usbredir protocol on a
// Unix socket, to a virtual machine's redirected USB port. A connection is
// a plug (the disk powers on), its end an unplug (the disk powers off and,
// with a persistence folder, saves itself). While the unplug file exists
// the disk stays pulled: a connection is closed and no new one is taken.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/sim/sim_usb_disk.h"

namespace viduza::platform::sim::usbredir {

class UsbRedirDiskServer {
 public:
  using Log = std::function<void(const std::string&)>;

  UsbRedirDiskServer(std::string name, ISimUsbDisk& disk, std::filesystem::path socket,
                     std::filesystem::path unplugFile, Log log);
  ~UsbRedirDiskServer();
  UsbRedirDiskServer(const UsbRedirDiskServer&) = delete;
  UsbRedirDiskServer& operator=(const UsbRedirDiskServer&) = delete;

  // Creates the listening socket (replacing a stale one). False with `error` set when it cannot.
  bool Listen(std::string& error);

  // Serves one connection after the other until `stop` is set.
  void Run(const std::atomic<bool>& stop);

 private:
  void Serve(int connection, const std::atomic<bool>& stop);
  bool UnplugRequested() const;

  std::string name_;
  ISimUsbDisk& disk_;
  std::filesystem::path socket_;
  std::filesystem::path unplugFile_;
  Log log_;
  int listener_ = -1;
};

}  // namespace viduza::platform::sim::usbredir
