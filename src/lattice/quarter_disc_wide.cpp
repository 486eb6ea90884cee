// The count below 2^128. A first version that sums one column at a time.
#include <lattice/quarter_disc.hpp>

namespace lattice {
namespace {

using u64 = std::uint64_t;

// floor(sqrt(m)), bit by bit.
uint128 floor_sqrt(uint128 m) noexcept {
  uint128 root = 0;
  uint128 bit = uint128{1} << 126;
  while (bit > m) bit >>= 2;
  while (bit != 0) {
    if (m >= root + bit) {
      m -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

}  // namespace

uint128 count_quarter_disc_columns_wide(uint128 n, uint128 a_begin, uint128 a_end) noexcept {
  if (n == 0) return 0;
  const uint128 columns = floor_sqrt(n - 1) + 1;
  if (a_end > columns) a_end = columns;
  uint128 total = 0;
  for (uint128 a = a_begin; a < a_end; ++a) total += floor_sqrt(n - 1 - a * a) + 1;
  return total;
}

uint128 count_quarter_disc_points_wide(uint128 n) noexcept {
  return count_quarter_disc_columns_wide(n, 0, ~uint128{0});
}

}  // namespace lattice
