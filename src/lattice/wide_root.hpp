// What the wide counts share: the square root of a 128-bit or 256-bit bound.
// Each count takes a few of them a call (and a slice of a count as many), so
// the root is found one bit at a time, exactly, rather than from a floating
// guess.
#pragma once

#include <cstdint>

#include <lattice/quarter_disc.hpp>

// Only where the wide counts are (a 128-bit integer).
#if defined(__SIZEOF_INT128__)
namespace lattice::detail {

// floor(sqrt(m)), for every m < 2^128 (the root is below 2^64).
[[nodiscard]] inline uint128 floor_sqrt(uint128 m) noexcept {
  uint128 root = 0;
  uint128 bit = uint128{1} << 126;
  while (bit > m) bit >>= 2;
  while (bit != 0) {
    if (m >= root + bit) {
      m -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// floor(sqrt(m)), for every m < 2^256 (the root is below 2^128): the same
// digits, two bits of m a step. root + bit never passes m's own bits, so
// nothing wraps; below 2^128 the 128-bit root is the quicker.
[[nodiscard]] inline uint128 floor_sqrt(uint256 m) noexcept {
  if (m.high() == 0) return floor_sqrt(m.low());
  uint256 root = 0;
  uint256 bit = uint256{1} << 254U;
  while (bit > m) bit >>= 2U;
  while (bit != 0) {
    if (m >= root + bit) {
      m -= root + bit;
      root = (root >> 1U) + bit;
    } else {
      root >>= 1U;
    }
    bit >>= 2U;
  }
  return static_cast<uint128>(root);
}

// floor(v^(1/3)) for v < 2^128, by halving: the root is below 2^43. Where
// both wide counts start their hull walks.
[[nodiscard]] inline std::uint64_t cube_root(uint128 v) noexcept {
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 43;  // low^3 <= v < high^3
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    (uint128{mid} * mid * mid <= v ? low : high) = mid;
  }
  return low;
}

}  // namespace lattice::detail
#endif
