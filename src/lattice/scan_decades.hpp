// The decades [10^k, 10^(k + 1)) that a scan reports each of its figures
// by, for the circle's scan and the divisor problem's alike.
#pragma once

#include <cstdint>

namespace lattice::detail {

// The first power of ten above n: where the decade of n ends.
[[nodiscard]] constexpr std::uint64_t next_power_of_ten(std::uint64_t n) noexcept {
  std::uint64_t p = 1;
  while (p <= n) p *= 10;
  return p;
}

// k with 10^k <= n < 10^(k + 1), for n >= 1.
[[nodiscard]] constexpr int exponent_of(std::uint64_t n) noexcept {
  int k = 0;
  for (std::uint64_t p = 10; p <= n; p *= 10) ++k;
  return k;
}

}  // namespace lattice::detail
