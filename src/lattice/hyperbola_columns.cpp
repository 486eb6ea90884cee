// The hyperbola's columns one by one, a division each, in the narrowest
// arithmetic that holds x: where the hull has a vertex every few columns
// (below about x^(1/3)) a division costs less than a vertex.
#include <cstdint>

#include "hyperbola_parts.hpp"

namespace lattice::detail::hyperbola {
namespace {

using u64 = std::uint64_t;

// The flag is read after each stretch this long: about a millisecond of
// divisions below 2^128.
constexpr uint128 stretch = uint128{1} << 20;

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
  if (x.high() == 0) {
    const uint128 m = x.low();
    uint256 total = 0;
    for (uint128 k = first; k <= last; ++k) total = total + uint256{m / k};  // s < 2^64
    return {total};
  }
  point_count total;
  // last may be 2^128 - 1: the loop ends on it rather than past it.
  for (uint128 k = first;; ++k) {
    total = total + x / uint256{k};
    if (k == last) return total;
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
