// The front of the hyperbola count: the slice's columns clamped to [1, s],
// the first ones summed one by one and the rest along the hull, and the
// fold D(x) = 2 S(x, 1, s + 1) - s^2.
#include <lattice/hyperbola.hpp>

#include <cmath>
#include <cstdint>

#include "hyperbola_parts.hpp"
#include "stop_check.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;
using detail::divisor_steps;
using detail::stop_check;
using detail::hyperbola::operator+;

// floor(v^(1/3)) for v < 2^128, by halving: the root is below 2^43.
u64 cube_root(uint128 v) noexcept {
  u64 low = 0;
  u64 high = u64{1} << 43;  // low^3 <= v < high^3
  while (high - low > 1) {
    const u64 mid = low + (high - low) / 2;
    (uint128{mid} * mid * mid <= v ? low : high) = mid;
  }
  return low;
}

// A walk from past 2^64 starts at this column or later: see unwrapped.
constexpr u64 wrapped_walk_from = 1024;

// T = G(first) + ... + G(last) from T modulo 2^128, for x < 2^128 and
// first >= 1024 where x >= 2^64. Below 2^64, T < x (ln s + 1) < 2^128 and
// the residue is T. Past it T reaches 2^134, and the multiple of 2^128 it
// lost comes from an estimate within 2^127 of T:
//   x ln((last + 1) / first) - (last - first + 1) <= T <= x ln(last / (first - 1))
// (1/k lies between the integrals of 1/t over [k, k + 1] and [k - 1, k]),
// and E = x ln((last + 1/2) / (first - 1/2)) lies in that interval, whose
// width is at most x / (first - 1) + last < 2^118 + 2^64. In doubles, the
// ratio is below 2^64 and its logarithm below 45, each within some units
// of 2^-53 relative, so E is computed within about 2^83, and the residue
// converted within 2^75: the nearest whole number of 2^128 is exact.
point_count unwrapped(uint128 x, u64 first, u64 last, uint128 residue) noexcept {
  if ((x >> 64) == 0) return {uint256{residue}};
  const double estimate = static_cast<double>(x) * std::log((static_cast<double>(last) + 0.5) /
                                                            (static_cast<double>(first) - 0.5));
  const double wraps = std::floor((estimate - static_cast<double>(residue)) / 0x1p128 + 0.5);
  return {uint256{static_cast<uint128>(wraps), residue}};
}

}  // namespace

namespace detail::hyperbola {

uint128 hull_from(uint128 x) noexcept { return uint128{cube_root(x)} * 4; }

point_count columns(uint256 x, uint256 k_begin, uint256 k_end, uint128 hull_from,
                    divisor_steps* steps, stop_check& stop) noexcept {
  const uint256 s = detail::floor_sqrt(x);  // < 2^128
  const uint256 begin = k_begin < 1 ? uint256{1} : k_begin;
  const uint256 end = k_end > s + 1 ? s + 1 : k_end;
  if (begin >= end) return {};
  // end <= s + 1 <= 2^128: end - 1 and begin are below 2^128.
  const uint128 first = begin.low();
  const uint128 last = (end - 1).low();
  if (x.high() != 0) return columns_one_by_one(x, first, last, stop);
  // Below 2^128 the columns are below 2^64.
  const uint128 m = x.low();
  uint128 split = hull_from < 2 ? 2 : hull_from;
  if ((m >> 64) != 0 && split < wrapped_walk_from) split = wrapped_walk_from;
  if (split < first) split = first;
  if (split >= last) {
    if (steps != nullptr) steps->direct_terms += static_cast<u64>(last - first + 1);
    return columns_one_by_one(x, first, last, stop);
  }
  point_count total;
  if (split > first) {
    if (steps != nullptr) steps->direct_terms += static_cast<u64>(split - first);
    total = columns_one_by_one(x, first, split - 1, stop);
  }
  if (stop.stopped()) return total;
  const auto walk_first = static_cast<u64>(split);
  const auto walk_last = static_cast<u64>(last);
  const uint128 residue = hull_columns(m, walk_first, walk_last, steps, stop);
  return total + unwrapped(m, walk_first, walk_last, residue);
}

}  // namespace detail::hyperbola

namespace {

point_count columns(uint256 x, uint256 k_begin, uint256 k_end, stop_check& stop) noexcept {
  const uint128 from = x.high() == 0 ? detail::hyperbola::hull_from(x.low()) : 0;
  return detail::hyperbola::columns(x, k_begin, k_end, from, nullptr, stop);
}

}  // namespace

point_count count_hyperbola_columns(uint256 x, uint256 k_begin, uint256 k_end) noexcept {
  stop_check never(nullptr);
  return columns(x, k_begin, k_end, never);
}

std::optional<point_count> count_hyperbola_columns(uint256 x, uint256 k_begin, uint256 k_end,
                                                   const std::atomic<bool>* stop) noexcept {
  stop_check check(stop);
  const point_count total = columns(x, k_begin, k_end, check);
  if (check.stopped()) return std::nullopt;
  return total;
}

point_count count_hyperbola(uint256 x) noexcept {
  if (x == 0) return {};
  const uint128 s = detail::floor_sqrt(x);
  const point_count half = count_hyperbola_columns(x, 1, uint256{s} + 1);
  // 2 S - s^2 = D(x) >= 0: the borrow out of the low half comes from high.
  point_count twice{half.low << 1U, 2 * half.high + static_cast<unsigned>(half.low.high() >> 127)};
  const uint256 square = uint256::product(s, s);
  if (twice.low < square) --twice.high;
  twice.low = twice.low - square;
  return twice;
}

}  // namespace lattice
