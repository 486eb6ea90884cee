// The scan of Delta(n) = D(n) - n (ln n + 2 gamma - 1) - 1/4 against a scan
// written here (d(n) by a sieve of every divisor, Delta in long double),
// windows of odd sizes merged against one, d(n) deep in the range against
// factorisations by trial division, the exact comparisons where double
// cannot tell, and the windows that must fail.
#include <lattice/divisor_scan.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "divisor_sieve.hpp"

namespace {

using lattice::scan_point;
using lattice::scan_status;
using lattice::scan_summary;
using u64 = std::uint64_t;

constexpr long double euler_gamma = 0.57721566490153286060651209008240243L;

struct naive_scan {
  std::vector<scan_point> records;
  u64 positive = 0;
  u64 sign_changes = 0;
  std::vector<lattice::scan_decade> decades;
};

// n = 1 .. last: d(n) from every divisor's multiples, Delta in long double,
// which orders these values right: they are far apart at this size.
naive_scan scan_naively(u64 last) {
  std::vector<std::uint32_t> d(last + 1, 0);
  for (u64 m = 1; m <= last; ++m) {
    for (u64 n = m; n <= last; n += m) ++d[n];
  }
  naive_scan out;
  u64 total = 0;
  long double best = -1;
  bool was_positive = false;  // Delta(0) = -1/4
  for (u64 n = 1; n <= last; ++n) {
    total += d[n];
    const auto x = static_cast<long double>(n);
    const long double delta = total - x * (std::log(x) + 2 * euler_gamma - 1) - 0.25L;
    if (std::fabs(delta) > best) {
      best = std::fabs(delta);
      out.records.push_back({n, total});
    }
    out.positive += delta > 0 ? 1 : 0;
    out.sign_changes += (delta > 0) != was_positive ? 1 : 0;
    was_positive = delta > 0;
    const int exponent = static_cast<int>(std::floor(std::log10(static_cast<double>(n)) + 1e-12));
    if (out.decades.empty() || out.decades.back().exponent != exponent) {
      out.decades.push_back({exponent, -HUGE_VAL, 0, HUGE_VAL, 0, 0, 0});
    }
    lattice::scan_decade& decade = out.decades.back();
    const auto t = static_cast<double>(delta / std::pow(x, 0.25L));
    if (t > decade.max)
      decade = {exponent, t, n, decade.min, decade.n_at_min, total, decade.total_at_min};
    if (t < decade.min)
      decade = {exponent, decade.max, decade.n_at_max, t, n, decade.total_at_max, total};
  }
  return out;
}

scan_summary scanned(u64 begin, u64 end) {
  scan_summary out;
  EXPECT_EQ(lattice::scan_divisor_error_term(begin, end, out), scan_status::ok)
      << begin << " " << end;
  return out;
}

// The records of a whole scan from its windows' candidates, as a caller
// merges them.
std::vector<scan_point> merged_records(const std::vector<scan_summary>& windows) {
  std::vector<scan_point> records;
  for (const scan_summary& w : windows) {
    for (const scan_point& p : w.records) {
      const int order =
          records.empty() ? 1 : lattice::compare_divisor_error_magnitude(p, records.back());
      EXPECT_NE(order, 2);
      if (order == 1) records.push_back(p);
    }
  }
  return records;
}

TEST(DivisorScan, AgreesWithANaiveScanToAMillion) {
  constexpr u64 last = 1'000'000;
  const naive_scan want = scan_naively(last);
  const scan_summary got = scanned(1, last + 1);
  EXPECT_EQ(got.total_before, 0U);
  EXPECT_EQ(got.records, want.records);
  EXPECT_EQ(got.positive, want.positive);
  EXPECT_EQ(got.sign_changes, want.sign_changes);
  ASSERT_EQ(got.decades.size(), want.decades.size());
  for (std::size_t i = 0; i < want.decades.size(); ++i) {
    const lattice::scan_decade& g = got.decades[i];
    const lattice::scan_decade& w = want.decades[i];
    EXPECT_EQ(g.exponent, w.exponent);
    EXPECT_EQ(g.n_at_max, w.n_at_max) << w.exponent;
    EXPECT_EQ(g.n_at_min, w.n_at_min) << w.exponent;
    EXPECT_EQ(g.total_at_max, w.total_at_max) << w.exponent;
    EXPECT_NEAR(g.max, w.max, 1e-9);
    EXPECT_NEAR(g.min, w.min, 1e-9);
  }
  u64 binned = 0;
  for (const u64 bin : got.histogram) binned += bin;
  EXPECT_EQ(binned, last);
  ASSERT_EQ(got.moments.size(), want.decades.size());
  EXPECT_EQ(got.moments[5].count, 900'000U);
}

// Cuts of one range at odd places, against the range as one window: the
// same records once merged, the same signs, extremes and bins exactly, and
// the same moments to rounding.
TEST(DivisorScan, WindowsOfOddSizesMergeIntoOne) {
  struct range {
    u64 begin;
    std::vector<u64> cuts;
    u64 end;
  };
  const range ranges[] = {
      {1, {2, 3, 1000, 4097, 99'999, 100'000, 123'457}, 250'001},
      {999'999'000'000,
       {999'999'000'001, 999'999'065'537, 1'000'000'000'000, 1'000'000'000'003},
       1'000'000'300'000},
  };
  for (const range& r : ranges) {
    const scan_summary whole = scanned(r.begin, r.end);
    std::vector<scan_summary> parts;
    u64 from = r.begin;
    for (const u64 cut : r.cuts) {
      parts.push_back(scanned(from, cut));
      from = cut;
    }
    parts.push_back(scanned(from, r.end));
    EXPECT_EQ(merged_records(parts), whole.records) << r.begin;
    u64 positive = 0;
    u64 changes = 0;
    std::vector<u64> histogram(lattice::scan_histogram_size, 0);
    for (const scan_summary& p : parts) {
      positive += p.positive;
      changes += p.sign_changes;
      for (std::size_t b = 0; b < histogram.size(); ++b) histogram[b] += p.histogram[b];
    }
    EXPECT_EQ(positive, whole.positive);
    EXPECT_EQ(changes, whole.sign_changes);
    EXPECT_EQ(histogram, whole.histogram);
    // The decades' extremes and moments, merged by exponent.
    for (std::size_t i = 0; i < whole.decades.size(); ++i) {
      const lattice::scan_decade& w = whole.decades[i];
      double max = -HUGE_VAL;
      double min = HUGE_VAL;
      u64 n_at_max = 0;
      u64 n_at_min = 0;
      u64 count = 0;
      double sums[4] = {0, 0, 0, 0};
      for (const scan_summary& p : parts) {
        for (std::size_t j = 0; j < p.decades.size(); ++j) {
          const lattice::scan_decade& d = p.decades[j];
          if (d.exponent != w.exponent) continue;
          if (d.max > max) max = d.max, n_at_max = d.n_at_max;
          if (d.min < min) min = d.min, n_at_min = d.n_at_min;
          count += p.moments[j].count;
          for (std::size_t k = 0; k < 4; ++k)
            sums[k] += p.moments[j].sum[k] + p.moments[j].sum_low[k];
        }
      }
      EXPECT_EQ(max, w.max);
      EXPECT_EQ(min, w.min);
      EXPECT_EQ(n_at_max, w.n_at_max);
      EXPECT_EQ(n_at_min, w.n_at_min);
      EXPECT_EQ(count, whole.moments[i].count);
      for (std::size_t k = 0; k < 4; ++k) {
        const double want = whole.moments[i].sum[k] + whole.moments[i].sum_low[k];
        EXPECT_NEAR(sums[k], want, 1e-9 * (1 + std::fabs(want))) << k;
      }
    }
  }
}

// d(n) by trial division.
u64 divisors_by_factoring(u64 n) {
  u64 count = 1;
  for (u64 p = 2; p * p <= n; p += p == 2 ? 1 : 2) {
    u64 e = 0;
    while (n % p == 0) n /= p, ++e;
    count *= e + 1;
  }
  return n > 1 ? 2 * count : count;
}

// Numbers of every shape deep in the range, each with its neighbours, each
// window ending on or just past it: primes, a prime's square and a product of
// two primes near sqrt(end), high powers of 2 and 3, numbers of many small
// factors, and numbers whose last prime is above sqrt(end).
TEST(DivisorScan, DivisorCountsDeepInTheRangeAgreeWithFactorisations) {
  const u64 numbers[] = {70'368'744'177'663, 10'000'000'000'001, 99'999'999'999'973,
                         99'999'820'000'081, 99'999'640'000'243, 35'184'372'088'832,
                         22'876'792'454'961, 38'698'352'640'000, 963'761'198'400,
                         97'821'761'637'600, 99'999'999'999'999};
  for (const u64 n : numbers) {
    for (const u64 end : {n + 1, n + 2}) {
      lattice::detail::divisor_sieve sieve(n - 1, end);
      lattice::detail::divisor_sieve::segment segment{};
      ASSERT_TRUE(sieve.next(segment));
      ASSERT_EQ(segment.first, n - 1);
      ASSERT_EQ(segment.size, end - (n - 1));
      for (u64 k = 0; k < segment.size; ++k) {
        EXPECT_EQ(segment.counts[k], divisors_by_factoring(n - 1 + k)) << n - 1 + k;
      }
      EXPECT_FALSE(sieve.next(segment));
    }
  }
}

// A long window's segments against d(n) counted by trial division at
// every n next to a segment's edges and at others between.
TEST(DivisorScan, DivisorCountsAcrossSegments) {
  constexpr u64 begin = 1'000'000'000'000 - 1000;
  constexpr u64 end = begin + 3 * lattice::detail::divisor_sieve::segment_size + 17;
  lattice::detail::divisor_sieve sieve(begin, end);
  lattice::detail::divisor_sieve::segment segment{};
  u64 next = begin;
  while (sieve.next(segment)) {
    ASSERT_EQ(segment.first, next);
    for (u64 k = 0; k < segment.size; ++k) {
      if (k >= 64 && k + 64 < segment.size && k % 211 != 0) continue;
      EXPECT_EQ(segment.counts[k], divisors_by_factoring(segment.first + k)) << segment.first + k;
    }
    next += segment.size;
  }
  EXPECT_EQ(next, end);
}

TEST(DivisorScan, AWrongStartFailsTheEndCheck) {
  constexpr u64 begin = 10'000'000'000;
  const scan_summary right = scanned(begin, begin + 100'000);
  const u64 total = right.total_before;
  struct start {
    u64 begin;
    u64 total_before;
  };
  // One off in the total, and the total of the n before begin given for one
  // n later (a window whose start slipped by one).
  for (const start s :
       {start{begin, total + 1}, start{begin, total - 1}, start{begin + 1, total}}) {
    scan_summary out;
    EXPECT_EQ(lattice::scan_divisor_error_term_from(s.begin, begin + 100'000, s.total_before, out),
              scan_status::end_mismatch)
        << s.begin << " " << s.total_before;
  }
  scan_summary out;
  EXPECT_EQ(lattice::scan_divisor_error_term_from(begin, begin + 100'000, total, out),
            scan_status::ok);
  EXPECT_EQ(out.records, right.records);
}

TEST(DivisorScan, BadWindowsAreRefused) {
  constexpr u64 limit = lattice::divisor_scan_limit;
  struct window {
    u64 begin;
    u64 end;
  };
  for (const window w : {window{0, 10}, window{10, 10}, window{11, 10},
                         window{limit - 5, limit + 1}, window{1, ~u64{0}}}) {
    scan_summary out;
    EXPECT_EQ(lattice::scan_divisor_error_term(w.begin, w.end, out), scan_status::bad_window)
        << w.begin << " " << w.end;
    EXPECT_EQ(lattice::scan_divisor_error_term_from(w.begin, w.end, 0, out),
              scan_status::bad_window);
  }
}

TEST(DivisorScan, TheStopFlagStopsIt) {
  std::atomic<bool> stop{true};
  scan_summary out;
  EXPECT_EQ(lattice::scan_divisor_error_term(1'000'000, 2'000'000, out, &stop),
            scan_status::stopped);
  stop = false;
  EXPECT_EQ(lattice::scan_divisor_error_term(1'000'000, 1'100'000, out, &stop), scan_status::ok);
}

// Values of Delta about 6e-7 apart, or that close to 0, near 10^12, where
// n ln n in double is off by a thousandth: the order and signs that 60
// digits give (n ln n + (2 gamma - 1) n + 1/4 is 27785452445731.86392943
// at 10^12, 27785457166574.86393002 at 1000000164001 and
// 27785458346030.00000064 at 1000000204975). The totals are made up; the
// comparisons take any.
TEST(DivisorScan, ExactComparisonsNearATie) {
  const scan_point a_up{1'000'000'000'000, 27'785'452'445'732};    // +0.13607057
  const scan_point a_down{1'000'000'000'000, 27'785'452'445'731};  // -0.86392943
  const scan_point b_up{1'000'000'164'001, 27'785'457'166'575};    // +0.13606998
  const scan_point b_down{1'000'000'164'001, 27'785'457'166'574};  // -0.86393002
  struct pair {
    scan_point a;
    scan_point b;
    int want = 0;
  };
  for (const pair& p : {pair{a_up, b_up, 1}, pair{b_up, a_up, -1}, pair{a_down, b_down, -1},
                        pair{b_down, a_down, 1}, pair{a_up, b_down, -1}, pair{a_up, a_up, 0},
                        pair{a_up, a_down, 2}}) {
    EXPECT_EQ(lattice::compare_divisor_error_magnitude(p.a, p.b), p.want)
        << p.a.n << " " << p.a.total << " " << p.b.n << " " << p.b.total;
  }
  struct signed_point {
    scan_point p;
    int want = 0;
  };
  for (const signed_point& s :
       {signed_point{{1'000'000'204'975, 27'785'458'346'030}, 0},
        signed_point{{1'000'000'204'975, 27'785'458'346'031}, 1}, signed_point{a_up, 1},
        signed_point{a_down, 0}, signed_point{{0, 0}, 0}, signed_point{{1, 1}, 1}}) {
    EXPECT_EQ(lattice::divisor_error_sign(s.p), s.want) << s.p.n << " " << s.p.total;
  }
}

// The last window below the cap: primes to 2^26, D(n) near 2^57, and the
// exact values' widest intervals; d(n) at its ends by trial division.
TEST(DivisorScan, AWindowAtTheCap) {
  constexpr u64 end = lattice::divisor_scan_limit;
  constexpr u64 begin = end - (u64{1} << 17) - 3;
  const scan_summary out = scanned(begin, end);
  EXPECT_FALSE(out.records.empty());
  EXPECT_EQ(out.decades.size(), 1U);
  u64 binned = 0;
  for (const u64 bin : out.histogram) binned += bin;
  EXPECT_EQ(binned, end - begin);
  lattice::detail::divisor_sieve sieve(end - 3, end);
  lattice::detail::divisor_sieve::segment segment{};
  ASSERT_TRUE(sieve.next(segment));
  for (u64 k = 0; k < segment.size; ++k) {
    EXPECT_EQ(segment.counts[k], divisors_by_factoring(end - 3 + k)) << end - 3 + k;
  }
}

}  // namespace
