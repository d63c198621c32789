/*
 * Builds and checks the 16 spare bytes that protect a 512-byte sector. EccSpare stores the data's
 * XOR parity, a GF(2^16) locator sum and a 64-bit hash. EccDecode recomputes them from the data as
 * read and uses the parity and locator differences to find one damaged byte. It accepts the fix
 * only when the hash then matches and the flipped bits stay within the caller's limit. Both paths
 * share field tables that are built once.
 */
#include "platform/sim/flash/sector_ecc.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace viduza::platform::sim::flash {
namespace {

// GF(2^16) with the primitive polynomial x^16 + x^12 + x^3 + x + 1.
constexpr std::uint32_t kFieldPoly = 0x1100B;
constexpr std::uint32_t kFieldOrder = 65535;

// Log and antilog tables of the field, made by repeated multiplication by x; log[0] has no
// meaning, so callers skip zero values before looking it up.
struct Field {
  std::vector<std::uint16_t> exp;  // 2 * order entries, so that sums of logs need no modulo
  std::vector<std::uint16_t> log;
  Field() : exp(2 * kFieldOrder), log(kFieldOrder + 1) {
    std::uint32_t x = 1;
    for (std::uint32_t i = 0; i < kFieldOrder; ++i) {
      exp[i] = static_cast<std::uint16_t>(x);
      exp[i + kFieldOrder] = static_cast<std::uint16_t>(x);
      log[x] = static_cast<std::uint16_t>(i);
      x <<= 1;
      // Multiplying by x can carry into bit 16; XOR with the polynomial brings the value back
      // below 2^16.
      if ((x & 0x10000) != 0) x ^= kFieldPoly;
    }
  }
};

// Built on the first call and shared afterwards; C++ makes the static's initialisation
// thread-safe.
const Field& GF() {
  static const Field field;
  return field;
}

// A byte b at position i adds exp[log b + i]; the doubled exp table covers indices up to 65534 +
// 511 with no modulo.
std::uint16_t Locator(std::span<const std::uint8_t, kDataBytes> data) {
  const Field& f = GF();
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < kDataBytes; ++i) {
    if (data[i] != 0) sum ^= f.exp[f.log[data[i]] + i];
  }
  return sum;
}

std::uint8_t Parity(std::span<const std::uint8_t, kDataBytes> data) {
  std::uint8_t p = 0;
  for (const std::uint8_t b : data) p ^= b;
  return p;
}

std::uint64_t LoadLe64(const SectorSpare& s, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{s[at + i]} << (8 * i);
  return v;
}

}  // namespace

std::uint64_t DataHash(std::span<const std::uint8_t, kDataBytes> data) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < kDataBytes; i += 8) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; j < 8; ++j) w |= std::uint64_t{data[i + j]} << (8 * j);
    h ^= w + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  return h;
}

SectorSpare EccSpare(std::span<const std::uint8_t, kDataBytes> data, const MarkerParams& params) {
  SectorSpare s;
  // Filling with 0xFF keeps reserved bytes 0 and 5 at their erased value.
  s.fill(0xFF);
  std::copy(params.begin(), params.end(), s.begin() + kSpareParams);
  s[kSpareParity] = Parity(data);
  const std::uint16_t l = Locator(data);
  s[kSpareLocator] = static_cast<std::uint8_t>(l >> 8);
  s[kSpareLocator + 1] = static_cast<std::uint8_t>(l);
  const std::uint64_t h = DataHash(data);
  for (std::size_t i = 0; i < 8; ++i) s[kSpareHash + i] = static_cast<std::uint8_t>(h >> (8 * i));
  return s;
}

EccOutcome EccDecode(std::span<std::uint8_t, kDataBytes> data, const SectorSpare& spare, std::uint8_t bitLimit) {
  // Only the check bytes are tested; the marker parameters may hold any value.
  const bool unencoded = spare[kSpareParity] == 0xFF && spare[kSpareLocator] == 0xFF &&
                         spare[kSpareLocator + 1] == 0xFF &&
                         std::all_of(spare.begin() + kSpareHash, spare.end(), [](std::uint8_t b) { return b == 0xFF; });
  if (unencoded) return {EccStatus::NotEncoded, 0};
  const std::uint64_t hash = LoadLe64(spare, kSpareHash);
  if (DataHash(data) == hash) return {EccStatus::Clean, 0};

  // For damage e in byte p alone, the parity difference is e and the locator difference is e *
  // a^p, so p = log(delta) - log(pattern). Example: pattern 0x01 at byte 3 gives delta a^3 and
  // position 3.
  const auto pattern = static_cast<std::uint8_t>(Parity(data) ^ spare[kSpareParity]);
  const auto stored = static_cast<std::uint16_t>(spare[kSpareLocator] << 8 | spare[kSpareLocator + 1]);
  const auto delta = static_cast<std::uint16_t>(Locator(data) ^ stored);
  // Damage to a single byte cannot make either difference zero, so here the damage is wider than
  // the code corrects.
  if (pattern == 0 || delta == 0) return {EccStatus::Unrecoverable, 0};
  const Field& f = GF();
  const std::uint32_t position = (f.log[delta] + kFieldOrder - f.log[pattern]) % kFieldOrder;
  if (position >= kDataBytes) return {EccStatus::Unrecoverable, 0};
  const auto bits = static_cast<std::uint8_t>(std::popcount(pattern));
  data[position] ^= pattern;
  // The hash catches a wrong position when several bytes were damaged; a fix over the bit limit is
  // refused too.
  if (DataHash(data) != hash || bits > bitLimit) {
    data[position] ^= pattern;  // leave the data as read
    return {EccStatus::Unrecoverable, 0};
  }
  return {EccStatus::Corrected, bits};
}

}  // namespace viduza::platform::sim::flash
