// The divisor sum's parts, for the tests and benchmarks: the sum of terms
// with the hull walk starting at a k of the caller's choice (so that small
// bounds exercise it too), and the steps a sum takes.
#pragma once

#include <lattice/quarter_disc.hpp>

#include <cstdint>

// Only where the wide counts are (a 128-bit integer).
#if defined(__SIZEOF_INT128__)
namespace lattice::detail {

// What one sum of terms did: terms summed one by one, hull vertices reached
// (one for each walk along an edge), and points tested against a hyperbola.
struct divisor_steps {
  std::uint64_t direct_terms = 0;
  std::uint64_t hull_vertices = 0;
  std::uint64_t point_tests = 0;
};

// The first k from which count_quarter_disc_divisor_terms walks the hulls
// for m = n - 1, rather than summing term by term.
[[nodiscard]] uint128 divisor_hull_from(uint128 m) noexcept;

// count_quarter_disc_divisor_terms(n, k_begin, k_end), with the hulls walked
// from k = max(hull_from, 2) on, and the steps added to *steps where it is
// not null.
[[nodiscard]] uint128 divisor_terms(uint128 n, uint128 k_begin, uint128 k_end, uint128 hull_from,
                                    divisor_steps* steps) noexcept;

}  // namespace lattice::detail
#endif
