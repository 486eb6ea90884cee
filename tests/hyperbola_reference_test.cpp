// The reference count of the hyperbola's column slices against a sum
// written here, one division a column: below cbrt(x), where the reference
// divides too, and past it, where it walks the hull.
#include <lattice/hyperbola_reference.hpp>

#include <lattice/hyperbola.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

using lattice::count_hyperbola_columns_reference;
using lattice::point_count;
using lattice::to_string;
using lattice::uint128;
using lattice::uint256;
using u64 = std::uint64_t;

// floor(sqrt(v)) by Newton's method from above: the iterates fall to the
// root and stop there.
uint128 naive_root(uint256 v) {
  if (v < 2) return v.low();
  uint256 r = uint256{1} << ((v.bit_width() + 1) / 2);
  for (;;) {
    const uint256 next = (r + v / r) / 2;
    if (next >= r) return r.low();
    r = next;
  }
}

// floor(cbrt(v)), from a floating guess mended by whole steps.
uint128 naive_cube_root(uint256 v) {
  const auto cube_exceeds = [&v](uint128 c) {
    const uint256 square = uint256::product(c, c);
    // c^3 > v, without passing 2^256: c^2 > v / c.
    return c != 0 && square > v / uint256{c};
  };
  uint128 c = 0;
  for (unsigned bit = 86; bit-- > 0;) {
    if (!cube_exceeds(c | (uint128{1} << bit))) c |= uint128{1} << bit;
  }
  return c;
}

point_count plus(point_count total, uint256 v) {
  total.low += v;
  if (total.low < v) ++total.high;
  return total;
}

// The sum of floor(x / k) over begin <= k < end, 1 <= k <= isqrt(x).
point_count naive_columns(uint256 x, uint128 begin, uint128 end) {
  const uint128 s = naive_root(x);
  point_count total;
  for (uint128 k = begin == 0 ? 1 : begin; k < end && k <= s; ++k) {
    total = plus(total, x / uint256{k});
  }
  return total;
}

std::string text(const point_count& c) { return lattice::to_string(c); }

TEST(HyperbolaReference, EverySliceOfSmallBounds) {
  // Every slice of every x to 700, past the columns too: the columns
  // divided one by one, the hull from cbrt(x) to sqrt(x), and the empty
  // slices past it.
  for (u64 x = 0; x <= 700; ++x) {
    for (u64 begin = 0; begin <= 28; ++begin) {
      for (u64 end = begin; end <= 29; ++end) {
        ASSERT_EQ(count_hyperbola_columns_reference(x, begin, end), naive_columns(x, begin, end))
            << "x = " << x << ", [" << begin << ", " << end << ")";
      }
    }
  }
}

TEST(HyperbolaReference, WholeSumsGiveTheDivisorSummatoryFunction) {
  // D(x) = 2 S(x, 1, s + 1) - s^2: against OEIS A006218 at the first
  // bounds and A057494 at powers of ten, and against the column sum at
  // random bounds up to 10^10.
  struct row {
    u64 x;
    u64 d;
  };
  const std::vector<row> published = {
      {1, 1},
      {2, 3},
      {3, 5},
      {4, 8},
      {5, 10},
      {6, 14},
      {7, 16},
      {8, 20},
      {9, 23},
      {10, 27},
      {100, 482},
      {1000, 7069},
      {10000, 93668},
      {100000, 1166750},
      {1000000, 13970034},
      {10000000, 162725364},
      {100000000, 1857511568},
      {1000000000, 20877697634},
      {10000000000, 231802823220},
      {100000000000, 2548286736297},
      {1000000000000, 27785452449086},
  };
  for (const row& r : published) {
    const uint128 s = naive_root(r.x);
    const point_count half = count_hyperbola_columns_reference(r.x, 1, s + 1);
    EXPECT_EQ(half.high, 0U);
    EXPECT_EQ(half.low * 2 - uint256::product(s, s), uint256{r.d}) << "x = " << r.x;
  }
  std::mt19937_64 random(46);
  for (int i = 0; i < 40; ++i) {
    const u64 x = random() % 10'000'000'000 + 1;
    const uint128 s = naive_root(x);
    ASSERT_EQ(count_hyperbola_columns_reference(x, 0, s + 1), naive_columns(x, 0, s + 1))
        << "x = " << x;
  }
}

TEST(HyperbolaReference, SlicesAtEachLandmarkMatchColumnByColumn) {
  // A few thousand columns at the end of the divided columns (cbrt(x)),
  // where the hull's edges are steepest, at twice that, in the middle and
  // at sqrt(x), where they are flattest: at the tops of 2^64, 2^128 and
  // 2^256 and at random bounds of every size, where the sum passes 2^256.
  std::mt19937_64 random(256);
  const auto wide = [&random] { return (uint128{random()} << 64) | random(); };
  std::vector<uint256> bounds = {~uint256{},      ~uint256{} - 1,          uint256{1} << 255,
                                 uint256{1, 0},   uint256{0, ~uint128{0}}, uint256{u64{0} - 1},
                                 uint256{1} << 64};
  for (int i = 0; i < 24; ++i) {
    const auto bits = static_cast<unsigned>(30 + random() % 227);
    bounds.push_back(uint256{wide(), wide()} >> (256 - bits));
  }
  for (const uint256 x : bounds) {
    const uint128 s = naive_root(x);
    const uint128 cube = naive_cube_root(x);
    const uint128 width = x.high() != 0 ? 400 : 2000;
    for (const uint128 centre : {cube, 2 * cube, s / 2, s}) {
      const uint128 begin = centre > width ? centre - width : 0;
      const uint128 end = centre + width;
      ASSERT_EQ(count_hyperbola_columns_reference(x, begin, end), naive_columns(x, begin, end))
          << "x = " << to_string(x) << ", from " << to_string(uint256{begin});
    }
  }
}

TEST(HyperbolaReference, WideSlicesMatchTheFastWalk) {
  // Slices of up to 10^9 columns, too many to sum one by one, each of some
  // 10^4 vertices at most (a column k holds about (2 x)^(1/3) / k of them):
  // the fast walk, tested on its own against column sums, is the yardstick,
  // at every width of x.
  std::mt19937_64 random(37);
  const auto wide = [&random] { return (uint128{random()} << 64) | random(); };
  for (int i = 0; i < 150; ++i) {
    const auto bits = static_cast<unsigned>(40 + random() % 217);
    const uint256 x = uint256{wide(), wide()} >> (256 - bits);
    const uint128 s = naive_root(x);
    const uint128 cube = naive_cube_root(x);
    // Every other slice within 3 x^(1/3) of its start, where the vertices
    // are densest, the others anywhere up to sqrt(x).
    const uint128 reach = i % 2 == 0 ? s - cube + 1 : 2 * cube + 1;
    const uint128 begin = cube + wide() % reach;
    const uint128 most = begin / (cube == 0 ? 1 : cube) * 5'000 + 1;
    const uint128 widest = 1'000'000'000;
    const uint128 end = begin + wide() % (most < widest ? most : widest) + 1;
    ASSERT_EQ(count_hyperbola_columns_reference(x, begin, end),
              lattice::count_hyperbola_columns(x, begin, end))
        << "x = " << to_string(x) << ", [" << to_string(uint256{begin}) << ", "
        << to_string(uint256{end}) << ")";
  }
}

TEST(HyperbolaReference, SlicesThatPassTwoTo256) {
  // The first columns of 2^256 - 1 sum to past 2^256 at once: floor(x / k)
  // for k = 1, 2 is x + (x - 1) / 2, high 1.
  const uint256 top = ~uint256{};
  const point_count two = count_hyperbola_columns_reference(top, 1, 3);
  EXPECT_EQ(two.high, 1U);
  EXPECT_EQ(two.low, top / 2 - 1);
  EXPECT_EQ(text(count_hyperbola_columns_reference(top, 0, 2)), to_string(top));
}

TEST(HyperbolaReference, EmptySlicesAndTheFirstColumns) {
  const uint256 top = ~uint256{};
  struct row {
    uint256 x, begin, end;
    point_count want;
  };
  const std::vector<row> rows = {
      {0, 0, top, {}},          // no columns at all
      {1, 0, top, {1, 0}},      // the one column k = 1
      {100, 0, 1, {}},          // k = 0 is no column
      {100, 5, 5, {}},          // empty
      {100, 7, 3, {}},          // reversed
      {100, 11, top, {}},       // past sqrt(x)
      {100, 10, top, {10, 0}},  // the last column
      {top, top - 1, top, {}},  // past sqrt(x), near the top
      {99, 1, 2, {99, 0}},      // the first column, k = 1
  };
  for (const row& r : rows) {
    EXPECT_EQ(count_hyperbola_columns_reference(r.x, r.begin, r.end), r.want)
        << "x = " << to_string(r.x) << ", [" << to_string(r.begin) << ", " << to_string(r.end)
        << ")";
  }
}

TEST(HyperbolaReference, AStopFlagStopsItAndAClearOneDoesNot) {
  // A slice of some 10^5 edges: a flag set before it starts stops it at the
  // first look, a clear one and none give the count.
  const uint256 x = uint256{1} << 48;
  const uint256 begin = uint256{1} << 16;
  const uint256 end = uint256{1} << 24;
  const point_count want = count_hyperbola_columns_reference(x, begin, end);
  std::atomic<bool> flag{false};
  EXPECT_EQ(count_hyperbola_columns_reference(x, begin, end, &flag), std::optional{want});
  EXPECT_EQ(count_hyperbola_columns_reference(x, begin, end, nullptr), std::optional{want});
  flag.store(true);
  EXPECT_EQ(count_hyperbola_columns_reference(x, begin, end, &flag), std::nullopt);
  // The divided columns below cbrt(x) look at it too.
  EXPECT_EQ(count_hyperbola_columns_reference(x, 1, begin, &flag), std::nullopt);
}

}  // namespace
