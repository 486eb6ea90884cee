// The front of the hyperbola count: the slice's columns clamped to [1, s],
// the first ones summed one by one and the rest along the hull, and the
// fold D(x) = 2 S(x, 1, s + 1) - s^2.
#include <lattice/hyperbola.hpp>

#include <cstdint>

#include "hyperbola_parts.hpp"
#include "stop_check.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;
using detail::stop_check;

// A walk from past 2^64 starts at this column or later.
constexpr u64 wrapped_walk_from = 1024;

}  // namespace

namespace detail::hyperbola {

uint128 hull_from(uint128 x) noexcept { return uint128{cube_root(x)} * 4; }

uint128 hull_from(uint256 x) noexcept {
  if (x.high() == 0) return hull_from(x.low());
  // floor(x^(1/3)) < 2^86 by halving, mid^3 <= x as mid^2 <= x / mid.
  uint128 low = 0;
  uint128 high = uint128{1} << 86U;
  while (high - low > 1) {
    const uint128 mid = low + (high - low) / 2;
    (uint256::product(mid, mid) <= x / uint256{mid} ? low : high) = mid;
  }
  return low * 4;
}

point_count columns(uint256 x, uint256 k_begin, uint256 k_end, uint128 hull_from,
                    divisor_steps* steps, stop_check& stop) noexcept {
  const uint256 s = detail::floor_sqrt(x);  // < 2^128
  const uint256 begin = k_begin < 1 ? uint256{1} : k_begin;
  const uint256 end = k_end > s + 1 ? s + 1 : k_end;
  if (begin >= end) return {};
  // end <= s + 1 <= 2^128: end - 1 and begin are below 2^128.
  const uint128 first = begin.low();
  const uint128 last = (end - 1).low();
  uint128 split = hull_from < 2 ? 2 : hull_from;
  if (x.high() != 0) {
    if (split < first) split = first;
    if (split > last) return columns_one_by_one(x, first, last, stop);
    point_count total;
    if (split > first) {
      if (steps != nullptr) steps->direct_terms += static_cast<u64>(split - first);
      total = columns_one_by_one(x, first, split - 1, stop);
    }
    if (stop.stopped()) return total;
    return total + hull_columns_wide(x, split, last, steps, stop);
  }
  // Below 2^128 the columns are below 2^64.
  const uint128 m = x.low();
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
  // The walk keeps its sum modulo 2^128. Below 2^64 the sum is below
  // x (ln s + 1) < 2^128; past it the columns are walked in pieces
  // [a, 2a) at most, each of which adds up to at most a floor(x / a) <= x
  // < 2^128, so that every piece's sum is its residue.
  const auto walk_last = static_cast<u64>(last);
  for (auto a = static_cast<u64>(split);;) {
    const u64 piece_last = (m >> 64) == 0 || a > walk_last / 2 ? walk_last : 2 * a - 1;
    if (a == piece_last) {
      total = total + uint256{m / a};
    } else {
      total = total + uint256{hull_columns(m, a, piece_last, steps, stop)};
    }
    if (piece_last == walk_last || stop.stopped()) return total;
    a = piece_last + 1;
  }
}

}  // namespace detail::hyperbola

namespace {

point_count columns(uint256 x, uint256 k_begin, uint256 k_end, stop_check& stop) noexcept {
  const uint128 from = detail::hyperbola::hull_from(x);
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
