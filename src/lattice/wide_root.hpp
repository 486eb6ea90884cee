// What the wide counts share: the square root of a 128-bit bound. Each count
// takes a few of them a call (and a slice of a count as many), so the root
// is found one bit at a time, exactly, rather than from a floating guess.
#pragma once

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

}  // namespace lattice::detail
#endif
