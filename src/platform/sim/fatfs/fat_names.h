#pragma once
// Names on a FAT volume: long names (UTF-16 on disk, UTF-8 in the driver's
// interface), 8.3 short names with their numeric tails, and the rules a path
// component must follow.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sim/fatfs/fat_error.h"

namespace viduza::platform::sim::fatfs {

// A short name as stored: 8 name bytes and 3 extension bytes, blank-padded.
using ShortName = std::array<std::uint8_t, 11>;

inline constexpr std::size_t kMaxLongNameUnits = 255;

// UTF-8 to UTF-16; false on malformed UTF-8 (bad sequences, overlong forms,
// surrogates).
bool DecodeUtf8(std::string_view in, std::u16string& out);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view in);

// The upper-case form used to compare names: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and full-width Latin letters fold; other
// characters compare as they are.
char16_t FoldCase(char16_t c);
bool SameName(std::u16string_view a, std::u16string_view b);

// One component of a path, cleaned as the file API cleans it: trailing dots
// and blanks are dropped. InvalidName when the result is empty, longer than
// 255 units or holds a control character or one of " * / : < > ? \ |.
FatError CleanComponent(std::u16string& name);

// The short name a long name starts from. `needsTail`: the long name does
// not fit 8.3 as it is (too long, several dots, blanks or leading dots
// dropped, characters replaced), so a numeric tail must be added.
// `needsLongName`: long-name entries are needed (a tail is needed, or the
// name differs from its short name in case).
struct ShortNameBasis {
  ShortName name{};
  bool needsTail = false;
  bool needsLongName = false;
};
ShortNameBasis MakeShortNameBasis(std::u16string_view longName);

// The basis with the tail "~n" (n from 1), its name part shortened to make
// room. False when n has more than 6 digits.
bool WithNumericTail(const ShortName& basis, std::uint32_t n, ShortName& out);

// The checksum every long-name entry carries of its short name.
std::uint8_t LfnChecksum(const ShortName& name);

// "NAME.EXT" (no dot without an extension). Flag 0x08 shows the name part in
// lower case, 0x10 the extension. Bytes above 0x7F are code page 437.
std::u16string ShortNameText(const ShortName& name, std::uint8_t caseFlags = 0);

// The 11 bytes of a volume label as text, trailing blanks dropped.
std::u16string LabelText(const ShortName& label);

}  // namespace viduza::platform::sim::fatfs
