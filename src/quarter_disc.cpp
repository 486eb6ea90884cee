// The quarter-disc count as an axis scan followed by a staircase walk.
//
// A literal transcription, with x*x < n and y*y + (x-1)*(x-1) >= n as its
// tests, is exact only up to n = (2^32 - 1)^2: above that x*x passes 2^64
// before it reaches n, wraps to a small value, and for some n the scan never
// ends. So every test here is restated against quantities that stay below n:
//
//   budget = n - y*y     the room row y leaves for a*a (positive while row y
//                        holds a point);
//   edge   = u*u         the square of the row's last column u, kept below the
//                        budget, so u + 1 is the row's length.
//
// The squares move by odd steps (u*u - (u-1)*(u-1) = 2u - 1), kept up to date
// by additions, so the loops multiply nothing. The odd steps stay below
// 2^33 + 2, so nothing wraps for any 64-bit n, and the count itself (below
// pi/4 * 2^64) fits too.
#include "quarter_disc.hpp"

namespace lattice {

std::uint64_t count_quarter_disc_points(std::uint64_t n) noexcept {
  if (n == 0) {
    return 0;  // not even the origin: 0 < 0 fails
  }

  // Axis scan: count u up from 0 while (u + 1)^2 < n, that is while the step
  // from u^2 to (u + 1)^2 still fits below the remaining n - u^2. Eight
  // columns at a time first: (u + 8)^2 - u^2 = 16u + 64, and since the test
  // only ever flips once, passing it at u + 8 passes it at every column
  // between. The single steps then find the last column.
  std::uint64_t u = 0;
  std::uint64_t edge = 0;
  while (n - edge > 16 * u + 64) {
    edge += 16 * u + 64;
    u += 8;
  }
  while (n - edge > 2 * u + 1) {
    edge += 2 * u + 1;
    ++u;
  }

  // Staircase walk: row y holds u + 1 points. The next row's budget is
  // smaller by 2y + 1; the walk ends at the first row with no room at all.
  // Each row starts from the length of the row below and only shortens,
  // while its last column lies on or outside the circle. Column 0 always
  // fits (0 < budget), so u never passes below 0.
  std::uint64_t total = 0;
  std::uint64_t budget = n;
  std::uint64_t row_step = 1;             // 2y + 1 for the current row y
  std::uint64_t column_step = 2 * u - 1;  // u^2 - (u - 1)^2, not used once u is 0
  for (;;) {
    total += u + 1;
    if (budget <= row_step) {
      return total;
    }
    budget -= row_step;
    row_step += 2;
    while (edge >= budget) {
      edge -= column_step;
      column_step -= 2;
      --u;
    }
  }
}

}  // namespace lattice
