// The fast count, each of its variants, against slower counts written here
// from scratch.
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
#include <vector>

#include "quarter_disc_paths.hpp"
#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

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

// The variants of the count that this build has and this processor runs.
struct path {
  const char* name;
  u64 (*count)(u64) noexcept;
};

std::vector<path> paths() {
  std::vector<path> all{{"portable", lattice::detail::count_quarter_disc_points_portable}};
#if LATTICE_COUNTER_AVX2
  if (lattice::detail::cpu_has_avx2()) {
    all.push_back({"avx2", lattice::detail::count_quarter_disc_points_avx2});
  }
#endif
  return all;
}

std::string path_name(const testing::TestParamInfo<path>& info) { return info.param.name; }

void PrintTo(const path& p, std::ostream* out) { *out << p.name; }

class QuarterDiscPath : public testing::TestWithParam<path> {
 protected:
  static u64 count(u64 n) { return GetParam().count(n); }
};

INSTANTIATE_TEST_SUITE_P(Paths, QuarterDiscPath, testing::ValuesIn(paths()), path_name);

TEST_P(QuarterDiscPath, KnownCounts) {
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
    EXPECT_EQ(count(r.n), r.want) << "n = " << r.n;
  }
}

TEST_P(QuarterDiscPath, MatchesBruteForceForSmallBounds) {
  // Up to 5000 the rows below the diagonal number up to 50: too few to fill
  // the vector path's bands, then bands of one, two and three rows with every
  // remainder above them.
  for (u64 n = 0; n <= 5000; ++n) {
    ASSERT_EQ(count(n), count_by_brute_force(n)) << "n = " << n;
  }
}

TEST_P(QuarterDiscPath, MatchesRowRootsAroundSquares) {
  // Around k^2 the circle passes through lattice points, where < and <= differ.
  for (u64 k : {u64{5}, u64{65}, u64{1105}, u64{32'045}, u64{1'000'003}, u64{4'194'304}}) {
    for (u64 n : {k * k - 1, k * k, k * k + 1}) {
      EXPECT_EQ(count(n), count_by_row_roots(n)) << "n = " << n;
    }
  }
}

TEST_P(QuarterDiscPath, MatchesRowRootsAroundTheDiagonal) {
  // Around 2 k^2 the diagonal point (k, k) enters the disc, and with it one
  // more row below the diagonal: the number of rows that the walk and its
  // bands divide between them. The k include multiples of 14 and their
  // neighbours, where the rows just fill the vector path's bands or leave one
  // over or one short.
  for (u64 k : {u64{1}, u64{2}, u64{13}, u64{14}, u64{15}, u64{41}, u64{42}, u64{43}, u64{1000},
                u64{13'999}, u64{14'000}, u64{14'001}, u64{1'234'567}}) {
    for (u64 n : {2 * k * k - 1, 2 * k * k, 2 * k * k + 1}) {
      EXPECT_EQ(count(n), count_by_row_roots(n)) << "n = " << n;
    }
  }
}

TEST_P(QuarterDiscPath, MatchesRowRootsForRandomBounds) {
  std::mt19937_64 rng(20261223);
  for (int i = 0; i < 200; ++i) {
    const u64 n = rng() >> (24 + rng() % 40);  // every size up to 2^40
    ASSERT_EQ(count(n), count_by_row_roots(n)) << "n = " << n;
  }
}

TEST(QuarterDisc, RowRootsAgreeWithBruteForce) {
  // The reference used for large bounds, checked where both are cheap.
  for (u64 n = 0; n <= 2000; ++n) {
    ASSERT_EQ(count_by_row_roots(n), count_by_brute_force(n)) << "n = " << n;
  }
}

TEST(QuarterDisc, DispatchedCountMatchesPortable) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100; ++i) {
    const u64 n = rng() >> (24 + rng() % 40);
    ASSERT_EQ(count_quarter_disc_points(n), lattice::detail::count_quarter_disc_points_portable(n))
        << "n = " << n;
  }
}

TEST(QuarterDisc, LargestBound) {
  // The one bound near 2^64 that every build checks without the slow label:
  // the count as the program runs it, against its value from the row roots.
  EXPECT_EQ(count_quarter_disc_points(all_ones), u64{14'488'038'920'449'089'330ULL});
}

// Bounds near 2^64: the reference takes seconds for each, so it is worked out
// once per bound and every path is checked against it; these tests carry the
// "slow" label.
void expect_every_path_matches_row_roots(u64 n) {
  const u64 want = count_by_row_roots(n);
  for (const path& p : paths()) {
    EXPECT_EQ(p.count(n), want) << p.name << ", n = " << n;
  }
}

TEST(QuarterDiscSlow, MatchesRowRootsNearTheTop) {
  const u64 top = top_root * top_root;  // largest bound exact in naive 64-bit arithmetic
  for (u64 n : {top - 1, top, top + 1, all_ones}) {
    expect_every_path_matches_row_roots(n);
  }
}

TEST(QuarterDiscSlow, MatchesRowRootsAboveNaiveRange) {
  // 2^64 - 2^32: a naive axis scan would wrap at x = 2^32 and never end.
  const u64 wraps = all_ones - top_root;
  for (u64 n : {wraps, u64{1} << 63}) {
    expect_every_path_matches_row_roots(n);
  }
}

}  // namespace
