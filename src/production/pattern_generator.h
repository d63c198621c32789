#pragma once
// The pattern bytes that the host-side flash tests write: a linear
// congruential generator, state(k + 1) = state(k) x 22695477 + 1 modulo 2^32,
// each draw yielding (state(k + 1) >> 16) & 0x7FFF, of which a pattern byte
// is the low 8 bits. Each worker thread keeps its own state, which starts at
// 1 when the thread first draws and is never reseeded.

#include <cstdint>
#include <span>

namespace viduza::production {

class PatternGenerator {
 public:
  explicit PatternGenerator(std::uint32_t state = 1) : state_(state) {}

  std::uint32_t Next() {
    state_ = state_ * 22695477U + 1U;
    return (state_ >> 16) & 0x7FFFU;
  }

  // One draw per byte.
  void Fill(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(Next());
  }

  std::uint32_t State() const { return state_; }

  // The calling thread's generator.
  static PatternGenerator& ForThisThread() {
    thread_local PatternGenerator generator;
    return generator;
  }

 private:
  std::uint32_t state_;
};

}  // namespace viduza::production
