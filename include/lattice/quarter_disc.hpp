// Counting the lattice points of the first quadrant strictly inside a circle.
#pragma once

#include <cstdint>

namespace lattice {

// Returns the number of points (a, b) with whole numbers a >= 0 and b >= 0 and
// a*a + b*b < n. Points on the circle a*a + b*b == n are not counted.
//
// Exact for every 64-bit n, in a number of steps proportional to sqrt(n):
// only the rows up to the diagonal are walked, each row found from the one
// below it by at most one shortening, and the rest follows by symmetry.
// Integer additions, subtractions, multiplications, comparisons and shifts
// only, on values that stay far from 2^64 (the count itself fits too).
[[nodiscard]] std::uint64_t count_quarter_disc_points(std::uint64_t n) noexcept;

}  // namespace lattice
