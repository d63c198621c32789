#!/usr/bin/env bash
# Installs the Debian packages that building, testing and demonstrating the
# tool need. Idempotent: does nothing when everything is present.
set -euo pipefail

packages=(
  cmake ninja-build g++         # build
  googletest libgtest-dev libgmock-dev  # unit tests
  libbenchmark-dev              # benchmarks
  nasm                          # assembles the boot code of the FAT templates
  dosfstools mtools             # external readers that check built FAT volumes; mkfs.fat for the benchmark
  qemu-system-x86               # boots built images to prove the boot code
  xorriso                       # end-to-end tests make ISO images for CD-ROM zones
  libcurl4-openssl-dev          # the disk API component's HTTP download
  qt6-base-dev                  # the operator's window (Qt 6 Widgets) and its tests (Qt Test)
  fonts-wqy-microhei            # a CJK font for the window's Chinese texts
  xvfb xauth                    # screenshots of the window on a virtual display (scripts/window-screenshots.sh)
  nlohmann-json3-dev            # JSON: the produce report, settings show --json, the production log
  libcli11-dev                  # viduza-cli's options and arguments (CLI11, header only)
  libusbredirparser-dev         # viduza-cli sim usb-serve: simulated disks served to QEMU's usb-redir over usbredir
  libudev-dev                   # the Linux host back end finds USB disks and follows their arrival and removal
  dpkg-dev file                 # cpack -G DEB finds the package's dependencies with dpkg-shlibdeps
  desktop-file-utils            # the package check validates the window's desktop entry
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
