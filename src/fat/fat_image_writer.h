#pragma once
// Turns a planned layout into the sectors of the image: master boot record,
// hidden sectors, boot record (with FSInfo and backups for FAT32), FATs and
// root directory. Each call patches its own copies of the boot templates, so
// any number of images may be built at once.

#include <string_view>

#include "fat/fat_layout.h"
#include "fat/sector_sink.h"

namespace viduza::fat {

// `label`: up to 11 characters; empty = no volume label entry.
bool WriteFatImage(const FatPass& layout, std::string_view label, ISectorSink& sink);

}  // namespace viduza::fat
