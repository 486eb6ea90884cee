// The C interface's text: reading a bound, and writing a count into a
// buffer of its own size, with nothing allocated (the interface must not
// fail where memory runs out, nor throw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <lattice/conventions.hpp>
#include <lattice/uint256.hpp>

#include "decimal_digits.hpp"

namespace lattice::capi {

// The largest count's digits; LATTICE_COUNTER_BUFFER_SIZE is this and the
// NUL.
inline constexpr std::size_t max_digits = detail::max_count_digits;

enum class bound_status : unsigned char { ok, not_a_number, out_of_range };

// The bound in text: digits alone, at least one, below 2^256. Any other
// character makes it not a number, whatever its value would be, so that
// "1e400" is not a number rather than out of range.
[[nodiscard]] inline bound_status read_bound(std::string_view text, uint256& bound) noexcept {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return bound_status::not_a_number;
  }
  const std::optional<uint256> value = parse_uint256(text);
  if (!value) return bound_status::out_of_range;
  bound = *value;
  return bound_status::ok;
}

// The digits of a count, as the library writes them for to_string.
using detail::write_digits;

// Every count is at least 3/4 of its bound x: the unit squares [a, a + 1) x
// [b, b + 1) of the quadrant's points cover its quarter of the disc, whose
// area is pi x / 4, and the whole disc and the closed bound only add points.
// So the count has at least the digits of floor(3 x / 4), which a buffer
// can be checked against before the count: a bound near 2^256 would
// otherwise walk for longer than anyone waits, only to find no room.
[[nodiscard]] inline std::size_t least_digits(uint256 x) noexcept {
  const uint256 least = x - x / 4 - uint256{x % 4 != 0 ? 1U : 0U};
  char digits[max_digits];
  return write_digits(point_count{least, 0}, digits);
}

// D(x) is at least x, the column k = 1 alone (and D(0) = 0 has one digit,
// as 0 has).
[[nodiscard]] inline std::size_t least_digits_hyperbola(uint256 x) noexcept {
  char digits[max_digits];
  return write_digits(point_count{x, 0}, digits);
}

}  // namespace lattice::capi
