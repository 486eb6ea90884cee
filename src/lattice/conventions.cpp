// The four conventions from the one hull walk of the quadrant.
#include <lattice/conventions.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <lattice/quarter_disc.hpp>

#include "decimal_digits.hpp"
#include "wide_root.hpp"

namespace lattice {

point_count count_lattice_points(uint256 x, region which, boundary bound) noexcept {
  // Without a flag the walk never stops, and there is always a count.
  return count_lattice_points(x, which, bound, nullptr).value_or(point_count{});
}

std::optional<point_count> count_lattice_points(uint256 x, region which, boundary bound,
                                                const std::atomic<bool>* stop) noexcept {
  const uint256 top = ~uint256{};
  // The closed bound at x is the strict one at x + 1, which the walk cannot
  // take at the very top. There no point lies on the circle: 2^256 - 1 is 3
  // mod 4, and a sum of two squares never is, so the strict count is the
  // closed one.
  const uint256 strict_bound = (bound == boundary::closed && x != top) ? x + 1 : x;
  const std::optional<uint256> counted = count_quarter_disc_points_wide(strict_bound, stop);
  if (!counted) return std::nullopt;
  const uint256 quarter = *counted;
  if (which == region::quarter) return point_count{quarter, 0};
  if (strict_bound == 0) return point_count{0, 0};
  // The disc's half axes: r = floor(sqrt(strict_bound - 1)) is the last
  // column on the axis, so the quadrant less its column a = 0 holds
  // quarter - r - 1 points, and four such quadrants turned about the origin
  // cover the disc but the origin itself.
  const uint256 r = detail::floor_sqrt(strict_bound - 1);
  const uint256 off_axis = quarter - r - 1;
  // 4 off_axis + 1, with the two bits that leave the top kept apart.
  const auto carried = static_cast<unsigned>(static_cast<uint128>(off_axis >> 254U));
  return point_count{(off_axis << 2U) + 1, carried};
}

std::string to_string(const point_count& c) {
  // Below 2^256 as any uint256 is written, which the C interface's digits
  // are tested against; past it, the C interface's own digits (allocating
  // nothing), so that the two cannot differ.
  if (c.high == 0) return to_string(c.low);
  char digits[detail::max_count_digits];
  const std::size_t length = detail::write_digits(c, digits);
  return {digits + (detail::max_count_digits - length), length};
}

}  // namespace lattice
