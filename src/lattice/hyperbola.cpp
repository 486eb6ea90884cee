// The front of the hyperbola count: the slice's columns clamped to
// [1, s], and the fold D(x) = 2 S(x, 1, s + 1) - s^2.
#include <lattice/hyperbola.hpp>

#include "hyperbola_parts.hpp"
#include "stop_check.hpp"
#include "wide_root.hpp"

namespace lattice {
namespace {

using detail::stop_check;
using detail::hyperbola::operator+;

point_count columns(uint256 x, uint256 k_begin, uint256 k_end, stop_check& stop) noexcept {
  const uint256 s = detail::floor_sqrt(x);  // < 2^128
  const uint256 begin = k_begin < 1 ? uint256{1} : k_begin;
  const uint256 end = k_end > s + 1 ? s + 1 : k_end;
  if (begin >= end) return {};
  // end <= s + 1 <= 2^128: end - 1 and begin are below 2^128.
  const uint128 first = begin.low();
  const uint128 last_column = (end - 1).low();
  return detail::hyperbola::columns_one_by_one(x, first, last_column, stop);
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
