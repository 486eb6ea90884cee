// A second count of the hyperbola's column slices, written apart from the
// fast walk and kept plain, for checking a count that the fast walk made: a
// certificate's slices are recounted with it, so that a fault of the fast
// walk is not confirmed by the same code.
#pragma once

#include <atomic>
#include <optional>

#include <lattice/conventions.hpp>
#include <lattice/uint256.hpp>

namespace lattice {

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
// S(x, k_begin, k_end), the sum of floor(x / k) over the columns
// k_begin <= k < k_end with 1 <= k <= isqrt(x), for every x < 2^256: the
// same as count_hyperbola_columns(x, k_begin, k_end), by a walk that shares
// no code with it. The sum passes 2^256 near the top (it is about
// x ln(k_end / k_begin)), so it comes as a point_count, high * 2^256 + low.
//
// Up to the column cbrt(x), where every column is a vertex of the hull
// under the hyperbola, the columns are summed one by one, a division each.
// From there on the hull is found edge by edge, with a plain Stern-Brocot
// search (one mediant a test, the edge's flatter neighbour worked out by
// Euclid's algorithm, no stack), and the columns under an edge are summed
// at once. A one-by-one sum alone could not check a certificate: a slice of
// a plan at 10^37 spans up to 10^17 columns, a century of one core's
// divisions, where the walk's edges near sqrt(x) span a million columns
// each. A slice costs some 8 times the fast walk's below 2^128 (the
// reference_vs_fast counters of hyperbola_reference_bench).
[[nodiscard]] point_count count_hyperbola_columns_reference(uint256 x, uint256 k_begin,
                                                            uint256 k_end) noexcept;

// The same for a caller that may stop it: *stop is looked at every few
// thousand vertices or columns, and once it is true the walk gives up and
// returns std::nullopt. A null stop never stops it.
[[nodiscard]] std::optional<point_count> count_hyperbola_columns_reference(
    uint256 x, uint256 k_begin, uint256 k_end, const std::atomic<bool>* stop) noexcept;
#endif

}  // namespace lattice
