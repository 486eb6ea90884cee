// The hyperbola count's parts, for the front, the tests and the benchmarks:
// sums of point_counts, the columns summed one by one, and where the front
// hands them to the hull walk.
#pragma once

#include <lattice/conventions.hpp>
#include <lattice/hyperbola.hpp>

#include <cstdint>

#include "quarter_disc_divisors.hpp"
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

// The first column from which the front walks the hull for x < 2^128,
// rather than summing the columns one by one: about c x^(1/3), where the
// hull's vertices come some columns apart.
[[nodiscard]] uint128 hull_from(uint128 x) noexcept;
[[nodiscard]] uint128 hull_from(uint256 x) noexcept;

// S(x, k_begin, k_end), with the columns from max(hull_from, 2) on (from
// 1024 on past 2^64, see the front) walked along the hull. The steps go to *steps
// where it is not null; once stop finds its flag set the sum is no count.
[[nodiscard]] point_count columns(uint256 x, uint256 k_begin, uint256 k_end, uint128 hull_from,
                                  divisor_steps* steps, stop_check& stop) noexcept;

// The walk itself (it costs some x / k^3 pops of its stack a column from
// k on, so that it pays from about x^(1/3) on): G(first) + ... + G(last), G(k) = floor(x / k),
// modulo 2^128, for x < 2^128 and 2 <= first < last <= floor(sqrt(x)).
[[nodiscard]] uint128 hull_columns(uint128 x, std::uint64_t first, std::uint64_t last,
                                   divisor_steps* steps, stop_check& stop) noexcept;

// The same past 2^128: G(first) + ... + G(last) for 2^128 <= x < 2^256 and
// 2 <= first <= last <= floor(sqrt(x)), walked in frames of columns, each
// at most widest_frame columns (the tests ask for narrow ones; at most 2^62).
[[nodiscard]] point_count hull_columns_wide(uint256 x, uint128 first, uint128 last,
                                            divisor_steps* steps, stop_check& stop,
                                            uint128 widest_frame = uint128{1} << 62U) noexcept;

}  // namespace lattice::detail::hyperbola
#endif
