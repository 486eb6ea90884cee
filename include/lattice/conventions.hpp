// The four ways the literature counts the points of a circle: the first
// quadrant or the whole disc, inside the circle or on it too.
//
// The library's own count is Q(n), the quadrant with its two half axes and a
// strict bound. The circle problem's N(x) (OEIS A057655: the points of Z^2
// with a^2 + b^2 <= x) is the whole disc with a closed bound. Both come from
// the same hull walk: the closed bound at x is the strict one at x + 1, and
// the disc is four quadrants that share their half axes and the origin,
// 4 (Q - r - 1) + 1 with r the largest whole number on the axis.
#pragma once

#include <optional>
#include <string>

#include <lattice/uint256.hpp>

#if defined(LATTICE_COUNTER_HAS_WIDE_COUNT)
namespace lattice {

// Which points: (a, b) with a >= 0 and b >= 0, or every (a, b) in Z^2.
enum class region : unsigned char { quarter, disc };

// Which bound: a^2 + b^2 < x, or a^2 + b^2 <= x.
enum class boundary : unsigned char { strict, closed };

// A count that may pass 2^256: the whole disc under a bound near 2^256 holds
// about pi x points, so the value is high * 2^256 + low, high below 4. Every
// count of the quadrant has high == 0. The hyperbola's D(x), about x ln x,
// has high below 90 (hyperbola.hpp).
struct point_count {
  uint256 low;
  unsigned high = 0;

  friend bool operator==(const point_count& a, const point_count& b) noexcept {
    return a.low == b.low && a.high == b.high;
  }
  friend bool operator!=(const point_count& a, const point_count& b) noexcept { return !(a == b); }
};

// The number of points of the region within the bound x, for every
// 0 <= x < 2^256 and each of the four conventions; region::quarter with
// boundary::strict is count_quarter_disc_points_wide(x). Exact and pure, in
// about x^(1/3) steps (one hull walk and a square root).
[[nodiscard]] point_count count_lattice_points(uint256 x, region which, boundary bound) noexcept;

// The decimal digits of c, without sign or padding.
[[nodiscard]] std::string to_string(const point_count& c);

}  // namespace lattice
#endif
