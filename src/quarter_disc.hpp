// Counting the lattice points of the first quadrant strictly inside a circle.
#pragma once

#include <cstdint>

namespace lattice {

// Returns the number of points (a, b) with whole numbers a >= 0 and b >= 0 and
// a*a + b*b < n. Points on the circle a*a + b*b == n are not counted.
//
// Exact for every 64-bit n, in a number of steps proportional to sqrt(n): the
// row b = 0 is measured by counting up along the axis, and the rows above it
// are found by walking the edge of the quarter disc downward, each row
// starting from the length of the row below. Integer additions, subtractions
// and comparisons only; no intermediate value wraps.
[[nodiscard]] std::uint64_t count_quarter_disc_points(std::uint64_t n) noexcept;

}  // namespace lattice
