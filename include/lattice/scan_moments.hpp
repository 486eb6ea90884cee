// The power sums of a scan over one decade, for the moments of its values.
//
// A scan of an error term E(n) over a window keeps, for each decade
// [10^exponent, 10^(exponent + 1)) it meets, the sums of t, t^2, t^3 and t^4
// over its n, t = E(n) / n^(1/4) as the scan normalises it. 10^14 terms
// summed in double would lose half their digits, so each sum is a pair, hi
// + lo, whose parts a caller adds exactly (Python's math.fsum) when it merges
// windows: a window's sums are the same however the scan is cut, and merged
// windows give the same figures to the last digit as one.
//
// Sampled at whole n an error term is the top of a sawtooth (it jumps at the
// integers and falls linearly between), so its moments over whole n are not
// those over all real x >= 1. The continuous sums are those of t(x) over
// [n, n + 1), from the jump's slope, by the formulas in the scan's docs.
#pragma once

#include <array>
#include <cstdint>

namespace lattice {

struct scan_moments {
  int exponent = 0;
  std::uint64_t count = 0;  // the window's n in the decade
  // sum[j - 1] + sum_low[j - 1] is the sum of t^j, j = 1 to 4, at whole n.
  std::array<double, 4> sum{};
  std::array<double, 4> sum_low{};
  // The same of t(x) integrated over [n, n + 1) for each n.
  std::array<double, 4> continuous_sum{};
  std::array<double, 4> continuous_sum_low{};
};

}  // namespace lattice
