// The quarter-disc count as an axis scan followed by a staircase walk.
//
// A literal transcription, with x*x < n and y*y + (x-1)*(x-1) >= n as its
// tests, is exact only up to n = (2^32 - 1)^2: above that x*x passes 2^64
// before it reaches n, wraps to a small value, and for some n the scan never
// ends. So every test here is restated against a budget that only shrinks:
//
//   budget = n - y*y     the room row y leaves for a*a (positive while row y
//                        holds a point);
//   edge   = u*u         the square of the row's last column u, kept below the
//                        budget, so u + 1 is the row's length.
//
// Both stay below n, and the odd steps between squares stay below 2^33 + 2, so
// nothing wraps for any 64-bit n and the count itself (below pi/4 * 2^64)
// fits too.
#include "quarter_disc.hpp"

namespace lattice {

std::uint64_t count_quarter_disc_points(std::uint64_t n) noexcept {
  if (n == 0) {
    return 0;  // not even the origin: 0 < 0 fails
  }

  // Axis scan: count up u while (u + 1)^2 < n, that is while the step from
  // u^2 to (u + 1)^2 still fits below the remaining n - u^2.
  std::uint64_t u = 0;
  std::uint64_t edge = 0;
  while (n - edge > 2 * u + 1) {
    edge += 2 * u + 1;
    ++u;
  }

  // Staircase walk: row y holds u + 1 points. The next row's budget is
  // smaller by 2y + 1; the walk ends at the first row with no room at all.
  std::uint64_t total = 0;
  std::uint64_t budget = n;
  for (std::uint64_t y = 0;; ++y) {
    total += u + 1;
    if (budget <= 2 * y + 1) {
      return total;
    }
    budget -= 2 * y + 1;
    // Shorten the row while its last column lies on or outside the circle.
    // The column u = 0 always fits (0 < budget), so u never underflows.
    while (edge >= budget) {
      edge -= 2 * u - 1;
      --u;
    }
  }
}

}  // namespace lattice
