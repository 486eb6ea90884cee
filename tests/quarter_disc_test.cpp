// The fast count against slower counts written here from scratch.
#include "quarter_disc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

using lattice::count_quarter_disc_points;
using u64 = std::uint64_t;

constexpr u64 top_root = 0xFFFF'FFFF;  // 2^32 - 1
constexpr u64 all_ones = ~u64{0};      // 2^64 - 1

// Tries every point of the square: only for small n.
u64 count_by_brute_force(u64 n) {
  u64 total = 0;
  for (u64 a = 0; a * a < n; ++a) {
    for (u64 b = 0; a * a + b * b < n; ++b) {
      ++total;
    }
  }
  return total;
}

// floor(sqrt(m)) for every 64-bit m: a floating-point guess (a double holds
// m to 53 bits, so the guess is off by at most one), corrected with exact
// integer tests. The root is at most 2^32 - 1, so r * r never wraps.
u64 floor_sqrt(u64 m) {
  auto r = static_cast<u64>(std::sqrt(static_cast<double>(m)));
  r = std::min(r, top_root);
  while (r * r > m) {
    --r;
  }
  while (r < top_root && (r + 1) * (r + 1) <= m) {
    ++r;
  }
  return r;
}

// The number of a >= 0 with a * a < m.
u64 row_length(u64 m) { return m == 0 ? 0 : floor_sqrt(m - 1) + 1; }

// Counts by symmetry about the diagonal: the h rows with 2 b^2 < n hold the
// h diagonal points and, mirrored, every point off the diagonal, so
//   Q(n) = h + 2 * sum over b < h of (row_length(n - b^2) - b - 1).
// Rows [first, last) of that sum; the caller adds h.
u64 off_diagonal_pairs(u64 n, u64 first, u64 last) {
  u64 sum = 0;
  for (u64 b = first; b < last; ++b) {
    sum += row_length(n - b * b) - b - 1;
  }
  return sum;
}

u64 count_by_row_roots(u64 n) {
  const u64 h = n == 0 ? 0 : floor_sqrt((n - 1) / 2) + 1;  // rows with 2 b^2 < n
  // Near 2^64 this is billions of rows: spread them over the cores.
  const u64 workers = h < 1'000'000 ? 1 : std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::future<u64>> parts;
  for (u64 w = 0; w < workers; ++w) {
    parts.push_back(std::async(std::launch::async, off_diagonal_pairs, n, h * w / workers,
                               h * (w + 1) / workers));
  }
  u64 pairs = 0;
  for (auto& part : parts) {
    pairs += part.get();
  }
  return h + 2 * pairs;
}

TEST(QuarterDisc, KnownCounts) {
  struct row {
    u64 n;
    u64 want;
  };
  const row rows[] = {
      {0, 0},     {1, 1},     // the origin alone
      {2, 3},     {3, 4},     //
      {4, 4},     {5, 6},     // (2, 0) and (0, 2) lie on the circle of 4
      {10, 11},   {25, 22},   // (5, 0), (0, 5), (3, 4), (4, 3) lie on the circle of 25
      {26, 26},   {100, 86},  //
      {999, 815},
  };
  for (const row& r : rows) {
    EXPECT_EQ(count_quarter_disc_points(r.n), r.want) << "n = " << r.n;
  }
}

// 2^64 - 1 once outside the slow tests, so that every build checks the top.
TEST(QuarterDisc, LargestBound) {
  EXPECT_EQ(count_quarter_disc_points(all_ones), u64{14488038920449089330U});
}

TEST(QuarterDisc, MatchesBruteForceForSmallBounds) {
  for (u64 n = 0; n <= 5000; ++n) {
    ASSERT_EQ(count_quarter_disc_points(n), count_by_brute_force(n)) << "n = " << n;
  }
}

TEST(QuarterDisc, RowRootsAgreeWithBruteForce) {
  // The reference used for large bounds, checked where both are cheap.
  for (u64 n = 0; n <= 2000; ++n) {
    ASSERT_EQ(count_by_row_roots(n), count_by_brute_force(n)) << "n = " << n;
  }
}

TEST(QuarterDisc, MatchesRowRootsAroundSquares) {
  // Around k^2 the circle passes through lattice points, where < and <= differ.
  for (u64 k : {u64{5}, u64{65}, u64{1105}, u64{32'045}, u64{1'000'003}, u64{4'194'304}}) {
    for (u64 n : {k * k - 1, k * k, k * k + 1}) {
      EXPECT_EQ(count_quarter_disc_points(n), count_by_row_roots(n)) << "n = " << n;
    }
  }
}

TEST(QuarterDisc, MatchesRowRootsForRandomBounds) {
  std::mt19937_64 rng(20261223);
  for (int i = 0; i < 200; ++i) {
    const u64 n = rng() >> (24 + rng() % 40);  // every size up to 2^40
    ASSERT_EQ(count_quarter_disc_points(n), count_by_row_roots(n)) << "n = " << n;
  }
}

// Bounds near 2^64: each takes seconds, so these carry the "slow" label.
TEST(QuarterDiscSlow, MatchesRowRootsNearTheTop) {
  const u64 top = top_root * top_root;  // largest bound exact in naive 64-bit arithmetic
  for (u64 n : {top - 1, top, top + 1, all_ones}) {
    EXPECT_EQ(count_quarter_disc_points(n), count_by_row_roots(n)) << "n = " << n;
  }
}

TEST(QuarterDiscSlow, MatchesRowRootsAboveNaiveRange) {
  // 2^64 - 2^32: its axis scan would wrap at x = 2^32 and never end.
  const u64 wraps = all_ones - top_root;
  for (u64 n : {wraps, u64{1} << 63}) {
    EXPECT_EQ(count_quarter_disc_points(n), count_by_row_roots(n)) << "n = " << n;
  }
}

}  // namespace
