// The hyperbola count's parts, for the front, the tests and the benchmarks:
// sums of point_counts, the columns summed one by one, and where the front
// hands them to the hull walk.
#pragma once

#include <lattice/conventions.hpp>
#include <lattice/hyperbola.hpp>

#include "stop_check.hpp"

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice::detail::hyperbola {

// a + b, the carry out of the low 256 bits going to high. Every sum here is
// below 90 * 2^256 (S(x, 1, s + 1) <= x (ln s + 1)), far from high's limit.
[[nodiscard]] inline point_count operator+(point_count a, const uint256& b) noexcept {
  const uint256 low = a.low + b;
  a.high += low < b ? 1U : 0U;
  a.low = low;
  return a;
}

[[nodiscard]] inline point_count operator+(point_count a, const point_count& b) noexcept {
  a = a + b.low;
  a.high += b.high;
  return a;
}

// floor(x / k) summed over first <= k <= last (1 <= first, last <=
// floor(sqrt(x)); the last column is in, so that s = 2^128 - 1 is one),
// a division each, the flag looked at every million
// columns; once stop finds it set the sum is no count.
[[nodiscard]] point_count columns_one_by_one(uint256 x, uint128 first, uint128 last,
                                             stop_check& stop) noexcept;

}  // namespace lattice::detail::hyperbola
#endif
