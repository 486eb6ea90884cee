// Calls the installed count as a user's program would, through the installed
// header and library, and checks it on counts known without it.
#include <lattice/quarter_disc.hpp>
#include <lattice/two_squares.hpp>

#include <cstdint>
#include <iostream>

int main() {
  struct Row {
    std::uint64_t n;
    std::uint64_t want;
  };
  // 10: the four points on the axis and 3 + 3 + 1 above it. 10^12: a bound
  // whose walk crosses many rows, so a library that is only a stub fails.
  constexpr Row rows[] = {{0, 0}, {1, 1}, {10, 11}, {1'000'000'000'000, 785'399'162'393}};
  int status = 0;
  for (const Row& row : rows) {
    const std::uint64_t got = lattice::count_quarter_disc_points(row.n);
    if (got != row.want) {
      std::cerr << "Q(" << row.n << ") = " << got << ", want " << row.want << '\n';
      status = 1;
    }
  }
#if LATTICE_COUNTER_HAS_WIDE_COUNT
  // Past 64 bits: 2^65 holds 28976077838382411264 points, and the slices of
  // columns add up to it.
  const lattice::uint128 n = lattice::uint128{1} << 65;
  const lattice::uint128 want = (lattice::uint128{1} << 64) + 10'529'333'764'672'859'648U;
  const lattice::uint128 half = lattice::uint128{1} << 31;
  if (lattice::count_quarter_disc_points_wide(n) != want ||
      lattice::count_quarter_disc_columns_wide(n, 0, half) +
              lattice::count_quarter_disc_columns_wide(n, half, n) !=
          want) {
    std::cerr << "the wide count of 2^65 is wrong\n";
    status = 1;
  }
  // r2(25) = 12: (0, +-5), (+-5, 0), (+-3, +-4), (+-4, +-3); and 2^127 - 1, a
  // prime 3 mod 4, is no sum of two squares.
  if (lattice::count_two_squares(25) != 12 ||
      lattice::count_two_squares((lattice::uint128{1} << 127) - 1) != 0) {
    std::cerr << "r2 is wrong\n";
    status = 1;
  }
#endif
  return status;
}
