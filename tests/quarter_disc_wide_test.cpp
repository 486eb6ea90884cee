// The wide count and its column slices against the 64-bit count, against
// counts row by row and column by column written here with a 128-bit square
// root of their own, against published values of the circle problem, and
// against the number of ways to write a bound as a sum of two squares; past
// 2^128, slices of the 256-bit walk against a square root per column.
#include <lattice/quarter_disc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarter_disc_wide_walks.hpp"
#include "wide_decimal.hpp"

namespace {

using lattice::count_quarter_disc_columns_wide;
using lattice::count_quarter_disc_points_wide;
using lattice::uint128;
using u64 = std::uint64_t;

constexpr u64 all_ones = ~u64{0};     // 2^64 - 1
constexpr uint128 top = ~uint128{0};  // 2^128 - 1
constexpr uint128 one = 1;

using lattice_test::decimal;

// floor(sqrt(m)) for every 128-bit m: a long double guess (64 bits of
// mantissa, so it is off by a little at most), corrected with exact integer
// tests. The root is at most 2^64 - 1, so (r + 1)^2 is formed only below it.
u64 floor_sqrt(uint128 m) {
  const long double guess = std::sqrt(static_cast<long double>(m));
  u64 r = guess >= 18446744073709551615.0L ? all_ones : static_cast<u64>(guess);
  while (uint128{r} * r > m) --r;
  while (r < all_ones && uint128{r + 1} * (r + 1) <= m) ++r;
  return r;
}

// The points of column a: b = 0 .. floor(sqrt(n - 1 - a^2)). No column
// from 2^64 on holds any (its square alone is at least 2^128).
uint128 column_points(uint128 n, uint128 a) {
  if (n == 0 || a > all_ones) return 0;
  const uint128 square = a * a;
  return square > n - 1 ? 0 : uint128{floor_sqrt(n - 1 - square)} + 1;
}

// One square root a column, up to the first empty one.
uint128 count_columns_one_by_one(uint128 n, uint128 begin, uint128 end) {
  uint128 total = 0;
  for (uint128 a = begin; a < end && column_points(n, a) != 0; ++a) total += column_points(n, a);
  return total;
}

// Row by row with symmetry: the h rows with 2 b^2 < n hold the h points of
// the diagonal and, mirrored, every point off it. Rows first .. last - 1 of
// the off-diagonal sum: a square root for the first, then the edge moves
// left one column at a time, as in a plain staircase.
uint128 off_diagonal_rows(uint128 n, u64 first, u64 last) {
  if (first >= last) return 0;
  const uint128 m = n - 1;
  u64 length = floor_sqrt(m - uint128{first} * first) + 1;  // columns in row `first`
  uint128 sum = 0;
  for (u64 b = first; b < last; ++b) {
    while (uint128{length - 1} * (length - 1) > m - uint128{b} * b) --length;
    sum += length - b - 1;
  }
  return sum;
}

uint128 count_by_rows(uint128 n) {
  if (n == 0) return 0;
  const u64 h = floor_sqrt((n - 1) / 2) + 1;
  // Above 2^60 this is billions of rows: spread them over the cores.
  const u64 workers = h < 10'000'000 ? 1 : std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::future<uint128>> parts;
  for (u64 w = 0; w < workers; ++w) {
    parts.push_back(std::async(std::launch::async, off_diagonal_rows, n, h / workers * w,
                               w + 1 == workers ? h : h / workers * (w + 1)));
  }
  uint128 pairs = 0;
  for (auto& part : parts) pairs += part.get();
  return h + 2 * pairs;
}

TEST(WideCount, MatchesTheNarrowCountForSmallBounds) {
  for (u64 n = 0; n <= 5000; ++n) {
    ASSERT_EQ(count_quarter_disc_points_wide(n), lattice::count_quarter_disc_points(n))
        << "n = " << n;
  }
}

TEST(WideCount, MatchesTheNarrowCountAroundSquaresAndTheDiagonal) {
  // Around k^2 the circle passes through lattice points; around 2 k^2 the
  // diagonal point (k, k) enters the disc, which moves the last column of
  // the flat part of the arc that the hull walk covers.
  std::mt19937_64 rng(20261223);
  for (int i = 0; i < 40; ++i) {
    const u64 k = rng() >> (42 + rng() % 22);  // up to 2^22
    for (u64 base : {k * k, 2 * k * k}) {
      for (u64 n : {base - 1, base, base + 1}) {
        ASSERT_EQ(count_quarter_disc_points_wide(n), lattice::count_quarter_disc_points(n))
            << "n = " << n;
      }
    }
  }
}

TEST(WideCount, MatchesTheNarrowCountForRandomBounds) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100; ++i) {
    const u64 n = rng() >> (20 + rng() % 44);  // every size up to 2^44
    ASSERT_EQ(count_quarter_disc_points_wide(n), lattice::count_quarter_disc_points(n))
        << "n = " << n;
  }
}

TEST(WideCount, LargestNarrowBound) {
  // The value the 64-bit count gives, checked there against its row roots.
  EXPECT_EQ(count_quarter_disc_points_wide(all_ones), uint128{14'488'038'920'449'089'330ULL});
}

TEST(WideCount, MatchesRowsForRandomBounds) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 30; ++i) {
    const uint128 n = (uint128{rng()} << 64 | rng()) >> (80 + rng() % 44);  // up to 2^48
    ASSERT_EQ(count_quarter_disc_points_wide(n), count_by_rows(n)) << "n = " << decimal(n);
  }
}

TEST(WideCountSlow, MatchesTheNarrowCountNearTheTop) {
  const u64 top_square = u64{0xFFFF'FFFF} * 0xFFFF'FFFF;
  for (u64 n : {top_square - 1, top_square, top_square + 1, all_ones - 0xFFFF'FFFF, u64{1} << 63,
                all_ones - 1}) {
    EXPECT_EQ(count_quarter_disc_points_wide(n), lattice::count_quarter_disc_points(n))
        << "n = " << n;
  }
}

TEST(WideCountSlow, MatchesRowsPast64Bits) {
  std::mt19937_64 rng(13);
  // Up to 2^66: a reference of one step a row takes seconds there.
  // 2^65 is the bound past 64 bits that the installed library's own check uses.
  const uint128 bounds[] = {one << 64, (one << 64) + 1, one << 65, uint128{all_ones} * 3,
                            (one << 64) + (uint128{rng()} << 1)};
  for (uint128 n : bounds) {
    EXPECT_EQ(count_quarter_disc_points_wide(n), count_by_rows(n)) << "n = " << decimal(n);
  }
}

// The number of points (x, y), all four quadrants, with x^2 + y^2 <= 10^k,
// for k = 0 .. 19: sequence A068785 of the On-Line Encyclopedia of Integer
// Sequences ("Number of Cartesian lattice points in or on the circle
// x^2 + y^2 = 10^n"; the values from k = 9 on are Hiroaki Yamanouchi's,
// those for k = 8, 10, 12 and 14 also in D. Shanks, Solved and Unsolved
// Problems in Number Theory, 4th ed., 1993, pp. 164-165 and 234).
TEST(WideCount, PublishedCountsOfTheWholeDisc) {
  const char* const published[] = {
      "5",
      "37",
      "317",
      "3149",
      "31417",
      "314197",
      "3141549",
      "31416025",
      "314159053",
      "3141592409",
      "31415925457",
      "314159264013",
      "3141592649625",
      "31415926532017",
      "314159265350589",
      "3141592653588533",
      "31415926535867961",
      "314159265358987341",
      "3141592653589764829",
      "31415926535897744669",
  };
  uint128 power = 1;
  for (const char* text : published) {
    uint128 whole = 0;
    for (const char* c = text; *c != '\0'; ++c)
      whole = whole * 10 + static_cast<unsigned>(*c - '0');
    // The disc is the origin and four copies of the quadrant less one axis:
    // whole = 1 + 4 (Q(10^k + 1) - (floor(sqrt(10^k)) + 1)).
    const uint128 quadrant = (whole - 1) / 4 + floor_sqrt(power) + 1;
    EXPECT_EQ(count_quarter_disc_points_wide(power + 1), quadrant) << "10^k = " << decimal(power);
    power *= 10;
  }
}

// Q(n + 1) - Q(n) is the number of (a, b), a, b >= 0, with a^2 + b^2 = n:
// r2(n) / 4 for the pairs with a >= 1, plus one where n is a square (a = 0).
// r2(n) / 4 is the product of e + 1 over the primes p = 1 mod 4 that divide
// n, e times each, and 0 if a prime 3 mod 4 divides it an odd number of times.
struct factored {
  std::vector<std::pair<u64, int>> factors;  // prime, exponent

  [[nodiscard]] uint128 value() const {
    uint128 n = 1;
    for (const auto& [p, e] : factors) {
      for (int i = 0; i < e; ++i) n *= p;
    }
    return n;
  }

  [[nodiscard]] uint128 ways_as_two_squares() const {
    uint128 ways = 1;
    bool square = true;
    for (const auto& [p, e] : factors) {
      if (p % 4 == 1) ways *= static_cast<unsigned>(e + 1);
      if (p % 4 == 3 && e % 2 == 1) ways = 0;
      square = square && e % 2 == 0;
    }
    return ways + (square ? 1 : 0);
  }
};

void expect_step_matches_factors(const factored& f) {
  const uint128 n = f.value();
  EXPECT_EQ(count_quarter_disc_points_wide(n + 1) - count_quarter_disc_points_wide(n),
            f.ways_as_two_squares())
      << "n = " << decimal(n);
}

TEST(WideCount, StepsMatchFactorisations) {
  const factored bounds[] = {
      {{{2, 61}}},                           // a power of 2: one way, 2^61 = 2^30^2 * 2
      {{{2, 62}}},                           // and a square: two ways
      {{{5, 27}}},                           // a power of 5: 28 ways
      {{{3, 1}, {2, 60}}},                   // 3 mod 4, once: no way
      {{{3, 2}, {7, 2}, {11, 2}, {2, 40}}},  // primes 3 mod 4 squared: a square
      {{{1'000'003, 2}, {3, 1}, {2, 20}}},   // 1000003 = 3 mod 4: none
      {{{5, 3}, {13, 2}, {17, 1}, {29, 1}, {37, 1}, {41, 1}, {2, 20}}},  // products of small primes
      {{{5, 2}, {13, 2}, {17, 2}, {29, 2}, {37, 2}, {41, 2}, {53, 1}}},  // 3^6 * 2 ways
      {{{1'000'000'009, 2}}},  // a prime 1 mod 4, squared: three ways and the axis
  };
  for (const factored& f : bounds) expect_step_matches_factors(f);
}

TEST(WideCountSlow, StepsMatchFactorisationsPastTheWalk) {
  const factored bounds[] = {
      {{{2, 80}}},
      {{{5, 34}}},
      {{{3, 1}, {1'000'000'007, 2}, {2, 16}}},  // 1000000007 = 3 mod 4
      {{{5, 3}, {13, 2}, {17, 3}, {29, 2}, {37, 2}, {41, 2}, {53, 2}, {61, 1}, {2, 3}}},
  };
  for (const factored& f : bounds) expect_step_matches_factors(f);
}

// Slices of columns near the top of the range, where a whole count would take
// days: thousands of columns at the axis, around the diagonal and at the end
// of the arc, each against a square root per column.
TEST(WideColumns, SlicesNearTheTop) {
  const uint128 square = uint128{all_ones} * all_ones;  // (2^64 - 1)^2
  const uint128 bounds[] = {
      top,        top - 1,          square - 1,       square,         square + 1,
      one << 127, (one << 127) + 1, (one << 127) - 1, top - all_ones, (one << 126) * 3};
  for (uint128 n : bounds) {
    const u64 radius = floor_sqrt(n - 1);
    const u64 diagonal = floor_sqrt((n - 1) / 2);
    const std::pair<uint128, uint128> slices[] = {
        {0, 3000},
        {diagonal - 1500, diagonal + 1500},
        {uint128{radius} - 2999, uint128{radius} + 5},  // past the end holds nothing
        {uint128{radius} + 1, uint128{radius} + 100},
    };
    for (const auto& [begin, end] : slices) {
      EXPECT_EQ(count_quarter_disc_columns_wide(n, begin, end),
                count_columns_one_by_one(n, begin, end))
          << "n = " << decimal(n) << ", columns " << decimal(begin) << " .. " << decimal(end);
    }
  }
}

TEST(WideColumns, EmptySlices) {
  EXPECT_EQ(count_quarter_disc_columns_wide(0, 0, top), 0U);
  EXPECT_EQ(count_quarter_disc_columns_wide(top, 10, 10), 0U);
  EXPECT_EQ(count_quarter_disc_columns_wide(top, 11, 10), 0U);
  EXPECT_EQ(count_quarter_disc_columns_wide(top, one << 64, top), 0U);  // past the last column
  EXPECT_EQ(count_quarter_disc_columns_wide(1, 0, 1), 1U);              // the origin
}

TEST(WideColumns, SlicesAddUpToTheWhole) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < 100; ++i) {
    const uint128 n = (uint128{rng()} << 64 | rng()) >> (64 + rng() % 64);  // up to 2^64
    const uint128 end = uint128{floor_sqrt(n)} + 2;
    // Cut [0, end) at four random places.
    std::vector<uint128> cuts = {0, end};
    for (int c = 0; c < 4; ++c) cuts.push_back(uint128{rng()} % end);
    std::sort(cuts.begin(), cuts.end());
    uint128 sum = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      sum += count_quarter_disc_columns_wide(n, cuts[c], cuts[c + 1]);
    }
    ASSERT_EQ(sum, count_quarter_disc_points_wide(n)) << "n = " << decimal(n);
  }
}

TEST(WideColumns, SmallSlicesMatchColumnsOneByOne) {
  std::mt19937_64 rng(19);
  for (int i = 0; i < 2000; ++i) {
    const uint128 n = (uint128{rng()} << 64 | rng()) >> (rng() % 128);  // any size
    const uint128 last = uint128{floor_sqrt(n)} + 2;
    const uint128 begin = uint128{rng()} % last;
    const uint128 end = begin + rng() % 300;
    ASSERT_EQ(count_quarter_disc_columns_wide(n, begin, end),
              count_columns_one_by_one(n, begin, end))
        << "n = " << decimal(n) << ", columns " << decimal(begin) << " .. " << decimal(end);
  }
}

// Past 2^128: the 256-bit walk against a naive sum of isqrt(n - 1 - a^2) + 1
// over a few thousand columns, with a square root of the test's own
// (Newton's, from above) in place of the library's digit by digit one.
using lattice::uint256;

// floor(sqrt(m)) by Newton's step from a bound at or above the root: the
// iterates fall to the root and stop there.
uint256 isqrt(uint256 m, uint256 from_above) {
  if (m == 0) return 0;
  uint256 x = from_above;
  for (;;) {
    const uint256 next = (x + m / x) >> 1U;
    if (next >= x) return x;
    x = next;
  }
}

// A bound at or above sqrt(m): 2^ceil(bits / 2).
uint256 above_root(uint256 m) { return uint256{1} << ((m.bit_width() + 1) / 2); }

uint256 isqrt(uint256 m) { return isqrt(m, above_root(m)); }

// The columns a_begin <= a < a_end one by one. Each column's root starts
// from the one before it, which is no smaller.
uint256 naive_columns(uint256 n, uint256 begin, uint256 end) {
  if (n == 0) return 0;
  const uint256 m = n - 1;
  uint256 total = 0;
  uint256 root = 0;
  for (uint256 a = begin; a < end; a += 1) {
    // a^2 <= m needs a < 2^128 first, lest the square wrap.
    if (a.high() != 0 || uint256::product(a.low(), a.low()) > m) break;
    const uint256 rest = m - uint256::product(a.low(), a.low());
    root = isqrt(rest, a == begin ? above_root(rest) : root + 1);
    total += root + 1;
  }
  return total;
}

std::string slice_name(uint256 n, uint256 begin, uint256 end) {
  return "n = " + lattice::to_string(n) + ", columns " + lattice::to_string(begin) + " .. " +
         lattice::to_string(end);
}

uint256 random_wide(std::mt19937_64& rng) {
  return {(uint128{rng()} << 64) | rng(), (uint128{rng()} << 64) | rng()};
}

// A random bound in [2^128, 2^256), of a random width.
uint256 random_past_128(std::mt19937_64& rng) {
  const auto bits = static_cast<unsigned>(129 + rng() % 128);  // 129 .. 256
  return (random_wide(rng) >> (256 - bits)) | (uint256{1} << (bits - 1));
}

// The slices every bound is tested on: at the axis, around the diagonal
// column d = isqrt((n - 1) / 2) and ending or starting at it, in the middle
// of the arc, at the end (past which nothing is counted; its rows, seen
// from the other axis, span many frames of the walk), and at the edges of
// the walk's frames.
void expect_slices_match(uint256 n) {
  const uint256 radius = isqrt(n - 1);
  const uint256 d = isqrt((n - 1) >> 1U);
  const std::pair<uint256, uint256> slices[] = {
      {0, 3000},
      {d - 1500, d + 1500},
      {d - 2000, d + 1},
      {d, d + 2000},
      {d + 1, d + 2000},
      {(d >> 1U) - 1500, (d >> 1U) + 1500},
      {radius - 2999, radius + 5},
      {radius + 1, radius + 100},
  };
  for (const auto& [begin, end] : slices) {
    EXPECT_EQ(lattice::to_string(count_quarter_disc_columns_wide(n, begin, end)),
              lattice::to_string(naive_columns(n, begin, end)))
        << slice_name(n, begin, end);
  }
  // The walk past 2^128 keeps its coordinates as offsets within frames of
  // 2^63 columns from multiples of 2^63: slices across a frame's first
  // column, starting on it and ending just before it, where the offsets
  // reach 2^63 - 1, at the first such column, the next, and the last two up
  // to d (where the frame's base has 2^63 as its low digit, or 0).
  const uint256 frame = uint256{1} << 63U;
  const uint256 last_base = (d >> 63U) << 63U;
  for (const uint256 base : {frame, frame << 1U, last_base, last_base - frame}) {
    for (const auto& [begin, end] : {std::pair<uint256, uint256>{base - 1500, base + 1500},
                                     {base, base + 3000},
                                     {base - 3000, base}}) {
      EXPECT_EQ(lattice::to_string(count_quarter_disc_columns_wide(n, begin, end)),
                lattice::to_string(naive_columns(n, begin, end)))
          << slice_name(n, begin, end);
    }
  }
}

TEST(Wide256Columns, RandomBoundsMatchTheNaiveSum) {
  std::mt19937_64 rng(256);
  for (int i = 0; i < 12; ++i) expect_slices_match(random_past_128(rng));
}

TEST(Wide256Columns, BoundsAtTheEdgesOfTheRange) {
  const uint256 top256 = ~uint256{};
  const uint256 two_128 = uint256{1, 0};
  const uint256 square = uint256::product(~uint128{0}, ~uint128{0});  // (2^128 - 1)^2
  for (const uint256 n : {top256, top256 - 1, top256 - 2, two_128, two_128 + 1, square, square + 1,
                          square - 1, uint256{1} << 255U}) {
    expect_slices_match(n);
  }
}

// Just below 2^128 the 128-bit walk and the 256-bit one take the same slices
// (the uint256 calls choose the 128-bit walk there, so the 256-bit one is
// called by its own name).
TEST(Wide256Columns, BothWalksAgreeBelow2To128) {
  std::mt19937_64 rng(128);
  for (int i = 0; i < 8; ++i) {
    const uint128 n = top - rng() % 1'000'000;
    const u64 d = floor_sqrt((n - 1) / 2);
    const u64 begins[] = {0, d - 2000, d / 2, floor_sqrt(n - 1) - 5000};
    for (const u64 begin : begins) {
      const uint128 end = uint128{begin} + 1'000'000'000;
      EXPECT_EQ(lattice::to_string(lattice::detail::count_quarter_disc_columns_256(n, begin, end)),
                decimal(count_quarter_disc_columns_wide(n, begin, end)))
          << "n = " << decimal(n) << ", columns from " << begin;
    }
  }
  // Whole counts, where they are quick (below 2^44), and through the
  // uint256 call too.
  for (int i = 0; i < 200; ++i) {
    const uint128 n = rng() >> (20 + rng() % 40);
    const uint128 expected = count_quarter_disc_points_wide(n);
    ASSERT_EQ(lattice::to_string(lattice::detail::count_quarter_disc_points_256(n)),
              decimal(expected))
        << "n = " << decimal(n);
    ASSERT_EQ(lattice::to_string(count_quarter_disc_points_wide(uint256{n})), decimal(expected));
  }
}

// A wide slice of some millions of columns in the middle of the arc, cut at
// random places: the pieces add up to the whole slice, whose first and last
// few thousand columns are checked against the naive sum as pieces too.
TEST(Wide256Columns, RandomCutsAddUpToTheSlice) {
  std::mt19937_64 rng(31);
  for (int i = 0; i < 6; ++i) {
    const uint256 n = random_past_128(rng);
    const uint256 begin = isqrt((n - 1) >> 1U) >> 1U;
    const uint256 end = begin + 50'000'000;
    std::vector<uint256> cuts = {begin, end, begin + 3000, end - 3000};
    for (int c = 0; c < 6; ++c) cuts.push_back(begin + rng() % 50'000'000);
    std::sort(cuts.begin(), cuts.end());
    uint256 sum = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      sum += count_quarter_disc_columns_wide(n, cuts[c], cuts[c + 1]);
    }
    EXPECT_EQ(lattice::to_string(sum),
              lattice::to_string(count_quarter_disc_columns_wide(n, begin, end)))
        << slice_name(n, begin, end);
    EXPECT_EQ(lattice::to_string(count_quarter_disc_columns_wide(n, begin, begin + 3000)),
              lattice::to_string(naive_columns(n, begin, begin + 3000)));
  }
}

TEST(Wide256Columns, EmptySlicesAndSmallBounds) {
  const uint256 top256 = ~uint256{};
  EXPECT_EQ(count_quarter_disc_columns_wide(top256, 10, 10), 0);
  EXPECT_EQ(count_quarter_disc_columns_wide(top256, 11, 10), 0);
  EXPECT_EQ(count_quarter_disc_columns_wide(top256, uint256{1, 0}, top256), 0);  // past the end
  EXPECT_EQ(count_quarter_disc_columns_wide(uint256{0}, 0, top256), 0);
  EXPECT_EQ(count_quarter_disc_columns_wide(uint256{1}, 0, top256), 1);
  // A bound below 2^128 with columns past 2^128: nothing there.
  EXPECT_EQ(count_quarter_disc_columns_wide(uint256{top}, uint256{1, 0}, top256), 0);
  const uint128 radius = floor_sqrt(top - 1);
  EXPECT_EQ(lattice::to_string(count_quarter_disc_columns_wide(uint256{top}, radius - 10, top256)),
            decimal(count_quarter_disc_columns_wide(top, radius - 10, top)));
}

}  // namespace
