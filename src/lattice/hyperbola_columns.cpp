// The hyperbola's columns one by one, a division each, in the narrowest
// arithmetic that holds x: where the hull has a vertex every few columns
// (below about x^(1/3)) a division costs less than a vertex.
#include <cstdint>

#include "hyperbola_parts.hpp"
#include "quotient_chain.hpp"

namespace lattice::detail::hyperbola {
namespace {

using u64 = std::uint64_t;

// The flag is read after each stretch this long: about a millisecond of
// divisions below 2^128.
constexpr uint128 stretch = uint128{1} << 20;

// Stretches of quotients below 2^63 at least this long are walked by chains.
constexpr u64 chained_from = 64;

// floor(m / k) over first <= k <= last < 2^64 (within a stretch, below
// sqrt(m)), for m < 2^128: a 128-bit division each where the quotient has 63
// bits or more, and from there on four quotient chains side by side, so
// that their 64-bit divisions overlap. A chain's quotients are below 2^63,
// a stretch's sum of them below 2^83.
uint256 columns_below_2_128(uint128 m, u64 first, u64 last) noexcept {
  const uint128 small_from = (m >> 63) + 1;  // m / k < 2^63 from here on
  uint256 total = 0;
  u64 k = first;
  for (; k < small_from; ++k) {
    total = total + uint256{m / k};
    if (k == last) return total;
  }
  constexpr u64 chains = 4;
  const u64 rest = last - k + 1;  // at most a stretch
  const u64 width = rest / chains;
  uint128 chained = 0;
  if (width >= chained_from) {
    quotient_chain walks[chains] = {{m, k}, {m, k + width}, {m, k + 2 * width}, {m, k + 3 * width}};
    for (u64 i = 0;; ++i) {
      for (const quotient_chain& walk : walks) chained += walk.q;
      if (i + 1 == width) break;
      for (quotient_chain& walk : walks) walk.next();
    }
    k += chains * width;
    if (k > last) return total + uint256{chained};
  }
  for (;; ++k) {
    chained += m / k;
    if (k == last) return total + uint256{chained};
  }
}

// floor(x / k) over first <= k <= last, within one stretch: below 2^64 each
// quotient is below 2^64 and 2^20 of them below 2^84; below 2^128 each is
// below 2^128, the stretch's sum below 2^148; past that a quotient is
// below 2^256 and their sum can pass it.
point_count stretch_sum(uint256 x, uint128 first, uint128 last) noexcept {
  if (x.high() == 0 && (x.low() >> 64) == 0) {
    const auto m = static_cast<u64>(x.low());
    uint128 total = 0;
    for (auto k = static_cast<u64>(first); k <= static_cast<u64>(last); ++k)
      total += m / k;  // s < 2^32
    return {total};
  }
  if (x.high() == 0)
    return {columns_below_2_128(x.low(), static_cast<u64>(first), static_cast<u64>(last))};
  // Past 2^128 each quotient from the last, as the chains below 2^128 do:
  // with x = q k + r, 0 <= r < k <= q (k <= s), floor(x / (k + 1)) = q - d,
  // d = ceil((q - r) / (k + 1)), and the new remainder is r + d (k + 1) - q.
  // The library's 256-bit division takes a step for each bit of its
  // quotient, and d has the bits of q / k alone (one or two near s), where
  // x / k has some 128 and more. From k = 2 on q <= x / 2 < 2^255, so that
  // q - r + k <= q + k and r + d (k + 1) <= q + k do not wrap; the step
  // from k = 1 is a division.
  point_count total;
  uint256 k = first;
  uint256 q = x / k;
  uint256 r = x - q * k;
  // last may be 2^128 - 1: the loop ends on it rather than past it.
  for (;;) {
    total = total + q;
    if (k == uint256{last}) return total;
    const uint256 after = k + 1;
    if (k == 1) {
      q = x / after;
      r = x - q * after;
      k = after;
      continue;
    }
    const uint256 fall = (q - r + k) / after;
    r = r + fall * after - q;
    q = q - fall;
    k = after;
  }
}

}  // namespace

point_count columns_one_by_one(uint256 x, uint128 first, uint128 last, stop_check& stop) noexcept {
  point_count total;
  for (uint128 k = first; !stop.now();) {
    const uint128 to = last - k >= stretch ? k + stretch - 1 : last;
    total = total + stretch_sum(x, k, to);
    if (to == last) break;
    k = to + 1;
  }
  return total;
}

}  // namespace lattice::detail::hyperbola
