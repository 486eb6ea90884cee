// The scan of P(n) = A(n) - pi n against a scan written here (r2(n) from the
// columns of each circle, P in long double), against the published records
// of |P| (OEIS A000099, with A(n) in A000323), windows of many sizes merged
// against one, r2(n) deep in the range against its factorisation, and the
// windows that must fail; the decades' power sums against sums taken here
// at each n.
#include <lattice/error_scan.hpp>

#include <gtest/gtest.h>

#include <lattice/conventions.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scan_powers.hpp"
#include "two_squares_sieve.hpp"
#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

namespace {

using lattice::scan_point;
using lattice::scan_status;
using lattice::scan_summary;
using u64 = std::uint64_t;

// The records of a whole scan from its windows' candidates, as a caller
// merges them.
std::vector<scan_point> merged_records(const std::vector<scan_summary>& windows) {
  std::vector<scan_point> records;
  for (const scan_summary& w : windows) {
    for (const scan_point& p : w.records) {
      const int order = records.empty() ? 1 : lattice::compare_error_magnitude(p, records.back());
      EXPECT_NE(order, 2);
      if (order == 1) records.push_back(p);
    }
  }
  return records;
}

struct naive_scan {
  std::vector<scan_point> records;
  u64 positive = 0;
  u64 sign_changes = 0;
};

// n = 1 .. last, r2(n) by a loop over the circle's columns.
naive_scan scan_naively(u64 last) {
  naive_scan out;
  u64 total = 1;  // A(0)
  long double best = -1;
  bool was_positive = true;
  for (u64 n = 1; n <= last; ++n) {
    for (u64 i = 0; i * i <= n; ++i) {
      const auto j = static_cast<u64>(std::sqrt(static_cast<double>(n - i * i)));
      for (u64 r = j > 0 ? j - 1 : 0; r <= j + 1; ++r) {
        if (i * i + r * r == n) total += (i == 0 || r == 0) ? 2 : 4;
      }
    }
    const long double error = static_cast<long double>(total) - 3.14159265358979323846264L * n;
    if (std::fabs(error) > best) {
      best = std::fabs(error);
      out.records.push_back({n, total});
    }
    out.positive += error > 0 ? 1 : 0;
    out.sign_changes += (error > 0) != was_positive ? 1 : 0;
    was_positive = error > 0;
  }
  return out;
}

// A decade's sums as whole multiples of 2^-50, as the scan keeps them: the
// same integers from any windows cut at multiples of 1024.
__extension__ using i128 = __int128;
i128 fixed(double hi, double lo) {
  return static_cast<i128>(std::ldexp(hi, 50)) + static_cast<i128>(std::ldexp(lo, 50));
}

scan_summary scanned(u64 begin, u64 end) {
  scan_summary out;
  EXPECT_EQ(lattice::scan_error_term(begin, end, out), scan_status::ok) << begin << " " << end;
  return out;
}

TEST(ErrorScan, PublishedRecords) {
  const u64 a000099[] = {1,     2,     5,     10,    20,    24,    26,    41,    53,    130,
                         149,   205,   234,   287,   340,   410,   425,   480,   586,   840,
                         850,   986,   1680,  1843,  2260,  2591,  3023,  3024,  3400,  3959,
                         3960,  5182,  5183,  7920,  9796,  11233, 14883, 15119, 15120, 19593,
                         21600, 21603, 21604, 22177, 28559, 28560};
  const u64 a000323[] = {5,     9,     21,    37,    69,    69,    89,    137,   177,   421,
                         481,   657,   749,   885,   1085,  1305,  1353,  1489,  1861,  2617,
                         2693,  3125,  5249,  5761,  7129,  8109,  9465,  9465,  10717, 12401,
                         12401, 16237, 16237, 24833, 30725, 35237, 46701, 47441, 47441, 61493,
                         67797, 67805, 67805, 69605, 89653, 89653};
  const scan_summary all = scanned(1, 28561);
  ASSERT_EQ(all.records.size(), std::size(a000099));
  for (std::size_t k = 0; k < all.records.size(); ++k) {
    EXPECT_EQ(all.records[k].n, a000099[k]) << k;
    EXPECT_EQ(all.records[k].total, a000323[k]) << k;
  }
}

TEST(ErrorScan, AgainstAScanWrittenHere) {
  constexpr u64 last = 100'000;
  const naive_scan want = scan_naively(last);
  const scan_summary got = scanned(1, last + 1);
  EXPECT_EQ(got.records, want.records);
  EXPECT_EQ(got.positive, want.positive);
  EXPECT_EQ(got.sign_changes, want.sign_changes);
  u64 binned = 0;
  for (const u64 count : got.histogram) binned += count;
  EXPECT_EQ(binned, last);
  // The decades 1-9, 10-99, ..., 10^5 alone.
  ASSERT_EQ(got.decades.size(), 6U);
  EXPECT_EQ(got.decades.back().exponent, 5);
  EXPECT_EQ(got.decades.back().n_at_max, last);
}

// Windows of every size, and segments cut anywhere within them, give the
// scan of one window: the same records once merged, the same counts and
// histogram, and each window's end check met.
TEST(ErrorScan, WindowsOfEverySizeMerge) {
  // 1'000'000'512 is a multiple of 1024.
  for (const u64 first : {u64{1}, u64{1'000'000'512}}) {
    const u64 end = first + 300'000;
    const scan_summary whole = scanned(first, end);
    for (const u64 size : {u64{1}, u64{2}, u64{999}, u64{65'536}, u64{65'537}, u64{131'071}}) {
      std::vector<scan_summary> windows;
      // Small windows over a few thousand n only: each builds its columns anew.
      const u64 stop = size < 1000 ? first + 3000 : end;
      for (u64 a = first; a < stop; a += size)
        windows.push_back(scanned(a, std::min(stop, a + size)));
      if (stop != end) windows.push_back(scanned(stop, end));
      EXPECT_EQ(merged_records(windows), whole.records) << first << " " << size;
      u64 positive = 0;
      u64 changes = 0;
      std::vector<u64> histogram(whole.histogram.size());
      double top = -HUGE_VAL;
      for (const scan_summary& w : windows) {
        positive += w.positive;
        changes += w.sign_changes;
        for (std::size_t k = 0; k < histogram.size(); ++k) histogram[k] += w.histogram[k];
        for (const auto& d : w.decades) {
          if (d.exponent == whole.decades.back().exponent) top = std::max(top, d.max);
        }
      }
      EXPECT_EQ(positive, whole.positive);
      EXPECT_EQ(changes, whole.sign_changes);
      EXPECT_EQ(histogram, whole.histogram);
      EXPECT_EQ(top, whole.decades.back().max);
      // Cut at the blocks' edges, the windows' power sums add up to the
      // whole's to the last bit; cut within blocks, to within rounding.
      std::array<i128, 4> sums{};
      for (const scan_summary& w : windows) {
        for (const lattice::scan_moments& m : w.moments) {
          if (m.exponent != whole.moments.back().exponent) continue;
          for (std::size_t j = 0; j < 4; ++j) sums[j] += fixed(m.sum[j], m.sum_low[j]);
        }
      }
      for (std::size_t j = 0; j < 4; ++j) {
        const i128 want = fixed(whole.moments.back().sum[j], whole.moments.back().sum_low[j]);
        if (first % 1024 == 0 && size % 1024 == 0) {
          EXPECT_TRUE(sums[j] == want) << first << " " << size << " t^" << j + 1;
        } else {
          EXPECT_NEAR(static_cast<double>(sums[j] - want) / static_cast<double>(want), 0, 1e-13)
              << first << " " << size << " t^" << j + 1;
        }
      }
    }
  }
}

struct direct_sums {
  std::array<long double, 4> raw{};
  std::array<long double, 4> continuous{};
};

// The sums of t^j for t = P(n)/n^(1/4) over [begin, end), n by n, A(n) from
// the sieve and P in double-double (pi as two doubles, n pi by a fused
// multiply-add); and those of t(x) = P(x)/n^(1/4) over [n, n + 1), with
// P(x) = P(n) - pi (x - n), each power's integral written out.
direct_sums sum_directly(u64 begin, u64 end) {
  const double pi_hi = 3.141592653589793;
  const double pi_lo = 1.2246467991473532e-16;
  u64 total = static_cast<u64>(static_cast<lattice::uint128>(
      lattice::count_lattice_points(begin - 1, lattice::region::disc, lattice::boundary::closed)
          .low));
  direct_sums out;
  lattice::detail::two_squares_sieve sieve(begin, end);
  lattice::detail::two_squares_sieve::segment segment{};
  while (sieve.next(segment)) {
    for (u64 k = 0; k < segment.size; ++k) {
      const u64 n = segment.first + k;
      total += 4 * u64{segment.counts[k]};
      const auto x = static_cast<double>(n);
      const double product = x * pi_hi;
      const double error = std::fma(x, pi_hi, -product);
      const long double p =
          (static_cast<long double>(static_cast<double>(total) - product) - error) -
          static_cast<long double>(x) * pi_lo;
      const long double root = std::sqrt(std::sqrt(static_cast<long double>(n)));
      const long double t = p / root;
      const long double c = static_cast<long double>(pi_hi) / root;
      for (std::size_t j = 0; j < 4; ++j) {
        out.raw[j] += std::pow(t, static_cast<long double>(j + 1));
        // The integral over u in [0, 1) of (t - c u)^(j + 1).
        const auto e = static_cast<long double>(j + 2);
        out.continuous[j] += (std::pow(t, e) - std::pow(t - c, e)) / (e * c);
      }
    }
  }
  return out;
}

// The power sums, at whole n and over [n, n + 1), against those taken n by
// n: below 2^26, where each n is scaled on its own, and past it, where the
// vectors take a block at a time, in a window that starts within a block.
// Each decade counts its n, and the decades' histograms add up to the one.
TEST(ErrorScan, MomentsAgainstDirectSums) {
  struct row {
    u64 begin;
    u64 end;
    long double raw;         // the relative error allowed
    long double continuous;  // with c the same across a block, from 2^26 on
  };
  for (const row r :
       {row{1, 30'001, 1e-14L, 1e-14L}, row{1'000'012'345, 1'000'082'345, 1e-13L, 1e-9L},
        row{2'000'000'000'000, 2'000'000'040'000, 1e-13L, 1e-12L}}) {
    const scan_summary got = scanned(r.begin, r.end);
    const direct_sums want = sum_directly(r.begin, r.end);
    std::array<long double, 4> raw{};
    std::array<long double, 4> continuous{};
    u64 count = 0;
    std::vector<u64> histogram(got.histogram.size());
    ASSERT_EQ(got.moments.size(), got.decades.size());
    ASSERT_EQ(got.histograms.size(), got.decades.size());
    for (std::size_t d = 0; d < got.moments.size(); ++d) {
      const lattice::scan_moments& m = got.moments[d];
      EXPECT_EQ(m.exponent, got.decades[d].exponent);
      u64 binned = 0;
      for (std::size_t bin = 0; bin < histogram.size(); ++bin) {
        histogram[bin] += got.histograms[d][bin];
        binned += got.histograms[d][bin];
      }
      EXPECT_EQ(binned, m.count) << m.exponent;
      count += m.count;
      for (std::size_t j = 0; j < 4; ++j) {
        raw[j] += static_cast<long double>(m.sum[j]) + m.sum_low[j];
        continuous[j] += static_cast<long double>(m.continuous_sum[j]) + m.continuous_sum_low[j];
      }
    }
    EXPECT_EQ(count, r.end - r.begin);
    EXPECT_EQ(histogram, got.histogram);
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_LT(std::fabs(raw[j] / want.raw[j] - 1), r.raw) << r.begin << " t^" << j + 1;
      EXPECT_LT(std::fabs(continuous[j] / want.continuous[j] - 1), r.continuous)
          << r.begin << " t^" << j + 1;
    }
  }
}

// The power sums' two variants give the same bits, so that a window's
// moments do not depend on the machine that scanned it: values of every
// size they take, and a count that leaves a tail.
TEST(ErrorScan, PowerSumsAlikeOnEveryProcessor) {
#if LATTICE_COUNTER_AVX2
  if (!lattice::detail::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
  std::vector<std::int64_t> values(1024);
  std::uint64_t state = 12345;
  for (std::int64_t& v : values) {
    state = state * 6364136223846793005U + 1442695040888963407U;
    v = static_cast<std::int64_t>(state >> 13U) - (std::int64_t{1} << 50);
  }
  for (const u64 count : {u64{1024}, u64{1021}, u64{8}, u64{7}}) {
    const lattice::detail::block_values block{values.data(), count,  0.25, 0.52,
                                              1e-12,         -1e-22, 3e-32};
    EXPECT_EQ(lattice::detail::block_powers_portable(block),
              lattice::detail::block_powers_avx2(block))
        << count;
  }
#else
  GTEST_SKIP() << "one variant only";
#endif
}

// r2(n) = 4 (the product of e + 1 over the primes 1 mod 4 in n), and 0 if a
// prime 3 mod 4 divides n an odd number of times.
u64 r2_by_factors(u64 n, const std::vector<u64>& primes) {
  while (n % 2 == 0) n /= 2;
  u64 r = 4;
  for (const u64 p : primes) {
    if (p * p > n) break;
    unsigned e = 0;
    while (n % p == 0) {
      n /= p;
      ++e;
    }
    if (p % 4 == 1) r *= e + 1;
    if (p % 4 == 3 && e % 2 == 1) return 0;
  }
  if (n > 1) return n % 4 == 1 ? 2 * r : 0;
  return r;
}

// Deep in the range, where a column's values are further apart than a
// segment and each waits in a bucket: r2 on both sides of a segment's edge.
TEST(ErrorScan, SieveAgainstFactorisations) {
  std::vector<u64> primes;
  std::vector<bool> composite(1'100'000);
  for (u64 p = 3; p < composite.size(); p += 2) {
    if (composite[p]) continue;
    primes.push_back(p);
    for (u64 q = p * p; q < composite.size(); q += 2 * p) composite[q] = true;
  }
  const u64 begin = 1'000'000'000'000 - 12'345;
  lattice::detail::two_squares_sieve sieve(begin, begin + u64{3} * 65'536);
  lattice::detail::two_squares_sieve::segment segment{};
  int checked = 0;
  while (sieve.next(segment)) {
    for (u64 k = 0; k < segment.size; ++k) {
      if (k > 300 && k + 300 < segment.size) continue;
      ASSERT_EQ(4 * u64{segment.counts[k]}, r2_by_factors(segment.first + k, primes))
          << segment.first + k;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3 * 601);
}

TEST(ErrorScan, WindowsThatFail) {
  scan_summary out;
  // A total one off at the start cannot meet the hull count at the end.
  const u64 begin = 5'000'000;
  const u64 right = scanned(begin, begin + 10).total_before;
  EXPECT_EQ(lattice::scan_error_term_from(begin, begin + 100'000, right + 1, out),
            scan_status::end_mismatch);
  EXPECT_EQ(lattice::scan_error_term_from(begin, begin + 100'000, right, out), scan_status::ok);
  struct row {
    u64 begin;
    u64 end;
  };
  for (const row r : {row{0, 10}, row{10, 10}, row{11, 10}, row{1, lattice::scan_limit + 1}}) {
    EXPECT_EQ(lattice::scan_error_term(r.begin, r.end, out), scan_status::bad_window)
        << r.begin << " " << r.end;
  }
  const std::atomic<bool> stop{true};
  EXPECT_EQ(lattice::scan_error_term(1, 1'000'000, out, &stop), scan_status::stopped);
}

TEST(ErrorScan, ExactOrderAndSign) {
  // P(5) = 21 - 5 pi = 5.29..., P(10) = 37 - 10 pi = 5.58..., P(4) = 13 - 4 pi = 0.43...
  EXPECT_EQ(lattice::compare_error_magnitude({10, 37}, {5, 21}), 1);
  EXPECT_EQ(lattice::compare_error_magnitude({5, 21}, {10, 37}), -1);
  EXPECT_EQ(lattice::compare_error_magnitude({5, 21}, {5, 21}), 0);
  EXPECT_EQ(lattice::error_sign({4, 13}), 1);
  EXPECT_EQ(lattice::error_sign({4, 12}), 0);
  // 355 / 113 is within 3e-7 of pi: still told apart from 113 pi.
  EXPECT_EQ(lattice::error_sign({113, 355}), 1);
  EXPECT_EQ(lattice::error_sign({33'102, 103'993}), 0);
}

}  // namespace
