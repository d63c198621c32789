#pragma once
// A fake /sys for tests of the Linux host: USB devices, their SCSI units
// with block devices, and the links between them as the kernel makes them.

#include <cstdint>
#include <filesystem>
#include <string>

#include "settings/temp_folder.h"

namespace viduza::testing {

namespace fs = std::filesystem;

// A fake /sys: builds devices, their block folders and the links to them.
class FakeSysfs {
 public:
  explicit FakeSysfs(const fs::path& root) : root_(root) { fs::create_directories(root_ / "block"); }

  fs::path UsbDevice(const std::string& port, const std::string& serial) {
    const fs::path usb = root_ / "devices/pci0000:00/0000:00:05.0/usb1" / port;
    fs::create_directories(usb);
    WriteText(usb / "idVendor", "3150\n");
    WriteText(usb / "idProduct", "2000\n");
    WriteText(usb / "busnum", "1\n");
    WriteText(usb / "manufacturer", "KDC\n");
    if (!serial.empty()) WriteText(usb / "serial", serial + "\n");
    return usb;
  }

  // A SCSI unit under a parent folder, with its block device.
  void Unit(const fs::path& parent, const std::string& address, const std::string& block, int type,
            const std::string& sg, std::uint64_t sectors, const std::string& dev, const std::string& revision = "2.00") {
    const std::string host = "host" + address.substr(0, address.find(':'));
    const fs::path scsi = parent / host / ("target" + address.substr(0, address.rfind(':'))) / address;
    fs::create_directories(scsi);
    WriteText(scsi / "type", std::to_string(type) + "\n");
    WriteText(scsi / "vendor", "KDC     \n");
    WriteText(scsi / "model", "USB Flash Disk  \n");
    WriteText(scsi / "rev", revision + "\n");
    if (!sg.empty()) fs::create_directories(scsi / "scsi_generic" / sg);
    const fs::path blockDir = scsi / "block" / block;
    fs::create_directories(blockDir);
    WriteText(blockDir / "dev", dev + "\n");
    WriteText(blockDir / "size", std::to_string(sectors) + "\n");
    WriteText(blockDir / "removable", "1\n");
    WriteText(blockDir / "ro", "0\n");
    fs::create_directory_symlink(fs::relative(scsi, blockDir), blockDir / "device");
    fs::create_directory_symlink(fs::relative(blockDir, root_ / "block"), root_ / "block" / block);
  }

  void Partition(const std::string& block, const std::string& name, int number, std::uint64_t start,
                 std::uint64_t sectors, const std::string& dev) {
    const fs::path dir = fs::canonical(root_ / "block" / block) / name;
    fs::create_directories(dir);
    WriteText(dir / "partition", std::to_string(number) + "\n");
    WriteText(dir / "start", std::to_string(start) + "\n");
    WriteText(dir / "size", std::to_string(sectors) + "\n");
    WriteText(dir / "dev", dev + "\n");
  }

  // The block device goes, as when its disk is pulled.
  void RemoveBlock(const std::string& block) { fs::remove(root_ / "block" / block); }

  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

}  // namespace viduza::testing
