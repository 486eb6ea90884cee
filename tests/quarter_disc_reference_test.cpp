// The reference count of a slice of columns against a column sum written
// here, one square root a column, and against the fast walk where the
// slices are too wide for that: two counts that share no code.
#include <lattice/quarter_disc_reference.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "wide_decimal.hpp"

namespace {

using lattice::count_quarter_disc_columns_reference;
using lattice::count_quarter_disc_columns_wide;
using lattice::uint128;
using lattice_test::decimal;
using u64 = std::uint64_t;

constexpr uint128 top = ~uint128{0};  // 2^128 - 1

// floor(sqrt(v)) by Newton's method from above (a power of two past the
// root): the iterates fall to the root and stop there.
u64 naive_root(uint128 v) {
  if (v < 2) return static_cast<u64>(v);
  int bits = 0;
  while (bits < 128 && (v >> bits) != 0) ++bits;
  uint128 r = uint128{1} << ((bits + 1) / 2);
  while (r != 0) {  // never 0: the iterates stay at or above the root, 1 or more
    const uint128 next = (r + v / r) / 2;
    if (next >= r) return static_cast<u64>(r);
    r = next;
  }
  return 0;
}

// The points of the columns begin <= a < end, one column at a time.
uint128 naive_columns(uint128 n, u64 begin, u64 end) {
  if (n == 0) return 0;
  const uint128 m = n - 1;
  uint128 total = 0;
  for (u64 a = begin; a < end; ++a) {
    const uint128 square = uint128{a} * a;
    if (square > m) break;
    total += uint128{naive_root(m - square)} + 1;
  }
  return total;
}

uint128 diagonal(uint128 n) { return naive_root((n - 1) / 2); }

TEST(ReferenceColumns, EverySliceOfSmallBounds) {
  // Every slice of every bound up to 600, past the columns too: the row
  // part near the axis, the hull, the columns past d and the empty ones.
  for (u64 n = 0; n <= 600; ++n) {
    for (u64 begin = 0; begin <= 26; ++begin) {
      for (u64 end = begin; end <= 27; ++end) {
        ASSERT_EQ(count_quarter_disc_columns_reference(n, begin, end), naive_columns(n, begin, end))
            << "n = " << n << ", [" << begin << ", " << end << ")";
      }
    }
  }
}

TEST(ReferenceColumns, WholeDiscsOfRandomBounds) {
  std::mt19937_64 random(20261225);
  for (int i = 0; i < 100; ++i) {
    const uint128 n = random() % 10'000'000'000 + 1;  // up to some 100,000 columns
    const u64 radius = naive_root(n - 1);
    ASSERT_EQ(count_quarter_disc_columns_reference(n, 0, radius + 1),
              naive_columns(n, 0, radius + 1))
        << "n = " << decimal(n);
  }
}

// Slices a few thousand columns wide at each landmark of the columns of
// bounds up to 2^128 - 1: the axis (the row part), its end near
// sqrt(m)^(2/3) / 2, the middle, the diagonal d on either side, and the
// last columns.
TEST(ReferenceColumns, SlicesAtEachLandmarkMatchColumnByColumn) {
  std::mt19937_64 random(7);
  std::vector<uint128> bounds = {top, top - 1, uint128{1} << 127, uint128{1} << 64,
                                 (uint128{1} << 64) + 1};
  for (int i = 0; i < 40; ++i) {
    const int bits = 20 + static_cast<int>(random() % 108);
    const uint128 wide = (uint128{random()} << 64) | random();
    bounds.push_back((wide >> (128 - bits)) | 1);
  }
  for (const uint128 n : bounds) {
    const u64 radius = naive_root(n - 1);
    const u64 d = static_cast<u64>(diagonal(n));
    const auto cube = static_cast<u64>(std::cbrt(static_cast<long double>(radius)));
    const u64 rows_end = radius / (cube == 0 ? 1 : cube) / 2;
    for (const u64 centre : {u64{0}, rows_end, d / 2, d, radius}) {
      const u64 begin = centre > 3000 ? centre - 3000 : 0;
      const u64 end = centre + 3000 < radius ? centre + 3000 : radius + 1;
      ASSERT_EQ(count_quarter_disc_columns_reference(n, begin, end), naive_columns(n, begin, end))
          << "n = " << decimal(n) << ", [" << begin << ", " << end << ")";
    }
  }
}

TEST(ReferenceColumns, WideSlicesMatchTheFastWalk) {
  // Slices of millions of columns, too many to sum one by one: the fast
  // walk, tested on its own against column sums, is the yardstick.
  std::mt19937_64 random(11);
  for (int i = 0; i < 200; ++i) {
    const int bits = 40 + static_cast<int>(random() % 89);
    const uint128 wide = (uint128{random()} << 64) | random();
    const uint128 n = bits == 128 ? wide : (wide >> (128 - bits));
    const uint128 radius = naive_root(n == 0 ? 0 : n - 1);
    const uint128 begin = radius == 0 ? 0 : uint128{random()} % radius;
    const uint128 end = begin + random() % 50'000'000 + 1;
    ASSERT_EQ(count_quarter_disc_columns_reference(n, begin, end),
              count_quarter_disc_columns_wide(n, begin, end))
        << "n = " << decimal(n) << ", [" << decimal(begin) << ", " << decimal(end) << ")";
  }
}

// floor(sqrt(v)) of a 256-bit v, by Newton's method from above.
uint128 naive_root_256(lattice::uint256 v) {
  using lattice::uint256;
  if (v < 2) return v.low();
  int bits = 0;
  while (bits < 256 && (v >> static_cast<unsigned>(bits)) != 0) ++bits;
  uint256 r = uint256{1} << static_cast<unsigned>((bits + 1) / 2);
  while (r != 0) {
    const uint256 next = (r + v / r) / 2;
    if (next >= r) return r.low();
    r = next;
  }
  return 0;
}

TEST(ReferenceColumns, PastTwoTo128MatchesColumnByColumnAndTheFastWalk) {
  using lattice::uint256;
  std::mt19937_64 random(256);
  const auto wide = [&random] { return (uint128{random()} << 64) | random(); };
  std::vector<uint256> bounds = {~uint256{}, uint256{1, 0}, uint256{1, 1}};
  for (int i = 0; i < 30; ++i) {
    const auto bits = static_cast<unsigned>(129 + random() % 128);
    bounds.push_back(uint256{wide(), wide()} >> (256 - bits));
  }
  for (const uint256 n : bounds) {
    const uint256 m = n - 1;
    const uint128 radius = naive_root_256(m);
    const uint128 d = naive_root_256(m / 2);
    for (const uint128 centre : {uint128{0}, d / 2, d, radius}) {
      // A few hundred columns one by one, and a wide slice by the fast walk.
      const uint128 begin = centre > 300 ? centre - 300 : 0;
      const uint128 end = centre + 300 < radius ? centre + 300 : radius + 1;
      uint256 naive = 0;
      for (uint128 a = begin; a < end; ++a) {
        naive += uint256{naive_root_256(m - uint256::product(a, a))} + 1;
      }
      ASSERT_EQ(lattice::count_quarter_disc_columns_reference(n, begin, end), naive)
          << "n = " << lattice::to_string(n) << ", [" << decimal(begin) << ", " << decimal(end)
          << ")";
      const uint128 wide_end = begin + 100'000'000;
      ASSERT_EQ(lattice::count_quarter_disc_columns_reference(n, begin, wide_end),
                lattice::count_quarter_disc_columns_wide(n, uint256{begin}, uint256{wide_end}))
          << "n = " << lattice::to_string(n) << ", from " << decimal(begin);
    }
  }
  // Below 2^128 the 256-bit call is the 128-bit one, columns past 2^128
  // dropped.
  const uint128 small = uint128{100'000'000'000} * 1'000'000'000;  // 10^20
  EXPECT_EQ(lattice::count_quarter_disc_columns_reference(uint256{small}, 0, ~uint256{}),
            uint256{lattice::count_quarter_disc_points_wide(small)});
}

TEST(ReferenceColumns, EmptyAndReversedSlices) {
  EXPECT_EQ(count_quarter_disc_columns_reference(0, 0, 10), 0U);
  EXPECT_EQ(count_quarter_disc_columns_reference(100, 5, 5), 0U);
  EXPECT_EQ(count_quarter_disc_columns_reference(100, 7, 3), 0U);
  EXPECT_EQ(count_quarter_disc_columns_reference(100, 10, top), 0U);  // past the disc
  EXPECT_EQ(count_quarter_disc_columns_reference(top, top - 1, top), 0U);
  EXPECT_EQ(count_quarter_disc_columns_reference(1, 0, top), 1U);
}

TEST(ReferenceColumnsSlow, WholeDiscsNearTheTopMatchTheFastWalk) {
  // The whole quadrant, by the reference alone, at bounds where it takes
  // seconds: the row part, every edge of the hull and the columns past d.
  for (const uint128 n : {uint128{1} << 72, (uint128{1} << 76) + 12345}) {
    const uint128 radius = naive_root(n - 1);
    EXPECT_EQ(count_quarter_disc_columns_reference(n, 0, radius + 1),
              lattice::count_quarter_disc_points_wide(n))
        << "n = " << decimal(n);
  }
}

}  // namespace
