#pragma once
// What the produce command checks before a disk is touched: each check
// returns an empty text when all is well, or what is wrong, for the user.

#include <cstddef>
#include <filesystem>
#include <string>

#include "settings/settings_image.h"

namespace viduza::cli {

// Realistic timing runs the simulated disks this many times faster than real
// disks: from their real speed (slower never ends in useful time, and the
// simulated sleeps of tiny factors overflow) up to a factor at which every
// wait is already below a microsecond.
inline constexpr double kMinSpeedFactor = 1.0;
inline constexpr double kMaxSpeedFactor = 1e6;

// --speed FACTOR: the factor in `factor`, or why the text is not one.
std::string ParseSpeedFactor(const std::string& text, double& factor);

// --settings FILE: the image read from a regular, non-empty file (the bytes
// beyond it ignored, those missing read as zero, as the program loads
// settings), or why the file is not a settings file.
std::string ReadSettingsFile(const std::filesystem::path& path, settings::TSettingsImage& image);

// --sim-dir DIR with `disks` disks: DIR is a folder (made when missing) that
// can be written, and each disk's folder in it is a folder or not there yet.
std::string CheckSimDir(const std::filesystem::path& simDir, std::size_t disks);

}  // namespace viduza::cli
