// Dirichlet's divisor problem, the circle's twin: the lattice points under a
// hyperbola,
//   D(x) = #{(a, b) : a, b >= 1, a b <= x} = sum over k <= x of floor(x / k),
// which is also the sum of the number of divisors of n over n <= x.
//
// Folded at s = floor(sqrt(x)), where the points with a <= s and those with
// b <= s overlap in an s by s square,
//   D(x) = 2 S(x, 1, s + 1) - s^2,
// S(x, k_begin, k_end) being the columns k_begin <= k < k_end of the first
// s: the sum of floor(x / k) over those k with 1 <= k <= s. A count spreads
// over slices of those columns; slices that tile [1, s + 1) add up to
// S(x, 1, s + 1).
//
// D(x) is about x ln x, and passes 2^256 for x near 2^256: the counts are
// point_counts, high * 2^256 + low (conventions.hpp).
//
// The counts need a 128-bit integer: a build for a 32-bit target, which has
// none, has no hyperbola count at all (the header declares nothing there).
#pragma once

#include <lattice/conventions.hpp>
#include <lattice/uint256.hpp>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
#include <atomic>
#include <optional>

namespace lattice {

// D(x) for every 0 <= x < 2^256, exact and pure, in about x^(1/3) log x
// steps: the first columns are summed one by one, the rest by a walk along
// the convex hull of the lattice points above the hyperbola (past 2^128 in
// frames of columns, where a vertex costs more). Integer arithmetic only,
// no allocation, constant memory.
[[nodiscard]] point_count count_hyperbola(uint256 x) noexcept;

// S(x, k_begin, k_end): the sum of floor(x / k) over k_begin <= k < k_end
// and 1 <= k <= s, s = floor(sqrt(x)). A k outside [1, s] adds nothing; an
// empty or reversed range is 0. The time grows with the hull's vertices
// inside the slice (and with the columns below about 4 x^(1/3) that it
// holds), not with its width.
[[nodiscard]] point_count count_hyperbola_columns(uint256 x, uint256 k_begin,
                                                  uint256 k_end) noexcept;

// The same for a caller that may stop it (a slice of hours, interrupted):
// *stop is looked at every few thousand hull vertices and every million
// columns summed one by one, from any thread, and once it is found true the
// sum gives up and returns std::nullopt. A null stop never stops it.
[[nodiscard]] std::optional<point_count> count_hyperbola_columns(
    uint256 x, uint256 k_begin, uint256 k_end, const std::atomic<bool>* stop) noexcept;

}  // namespace lattice
#endif
