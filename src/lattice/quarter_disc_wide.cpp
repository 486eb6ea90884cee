// The count below 2^128, in about n^(1/3) steps: the hull walk of
// hull_walk.hpp with 64-bit columns and rows and 128-bit squares (every
// coordinate is at most sqrt(n) < 2^64).
#include <lattice/quarter_disc.hpp>

#include <cstdint>

#include "hull_walk.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

// In an unnamed namespace, so that the walk made from it is this file's
// own and its pieces are inlined into one another as they were written.
struct arithmetic_128 {
  using coord = std::uint64_t;
  using square = uint128;
  // A run's step is a flat bound found while the run below it was on top,
  // and so the sum of that run's top and an earlier bound: the tops grow at
  // least like the Fibonacci numbers from run to run, and p stays below
  // 2^64, so fewer than 96 runs are ever on the stack (ten at most were seen
  // on bounds up to 2^128).
  static constexpr int max_runs = 96;
  static square product(coord a, coord b) noexcept { return square{a} * b; }
  static bool square_within(square m, coord c, coord r) noexcept {
    return product(c, c) <= m - product(r, r);
  }
  static bool product_not_below(coord a, coord b, coord c, coord e) noexcept {
    return product(a, b) >= product(c, e);
  }
  // Every square root the walk takes is of a value below 2^128.
  static coord root(square m) noexcept { return static_cast<coord>(detail::floor_sqrt(m)); }
};

}  // namespace

uint128 count_quarter_disc_columns_wide(uint128 n, uint128 a_begin, uint128 a_end) noexcept {
  return detail::hull::count_columns<arithmetic_128>(n, a_begin, a_end);
}

uint128 count_quarter_disc_points_wide(uint128 n) noexcept {
  return detail::hull::count_points<arithmetic_128>(n);
}

}  // namespace lattice
