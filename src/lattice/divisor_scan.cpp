// The scan of Delta(n) = D(n) - n (ln n + 2 gamma - 1) - 1/4 over a window:
// d(n) from the sieve of divisor_sieve.hpp, D(n) carried in integers, Delta
// in floating point against an exact anchor, and whatever that cannot settle
// settled from ln n and gamma to 128 bits (log_fixed.hpp).
//
// The fast value. The n are taken in blocks [b, b + B) that sit on multiples
// of B whatever the window, B = 1 below 2^12 and 2^(j - 12), at most 4096, in
// [2^j, 2^(j+1)), so that k = n - b < B <= b 2^-12. Each block has an exact
// anchor, F(b) = b (ln b + 2 gamma - 1) + 1/4 from below by under 2^-67,
// split into a whole R and a fraction, and within it
//   F(b + k) - F(b) = k (ln b + 2 gamma) + b sum_(j >= 2) (-u)^j / (j (j - 1))
// with u = k / b, whose terms past u^4 are under k u^4 / 20 < 2^-40. So
//   v(n) = (D(n) - R) - (frac + k (s + k (c2 + k (c3 + k c4)))),
// D(n) - R a whole number below 2^28 and so exact in double. Its error: s =
// ln b + 2 gamma in double is off by under 2^-46, times k < 2^12; the Horner
// steps round values under 2^18 (2^-35 each, eight of them); the last
// subtraction rounds |v| <= sqrt(n) + 2 < 2^27 (the hyperbola method's
// elementary bound), 2^-26 at most. So |v(n) - Delta(n)| < 2^-25, and with
// margin = 2^-20 every test below has twice the room it needs: an n is
// visited (settled exactly) where |v| is within the margin of the window's
// record or of 0, or past its decade's extremes; a record of |Delta| is
// never missed, because |Delta(n)| > |Delta(r)| means |v(n)| + 2^-24 >
// |v(r)|; and a sign of v past the margin is Delta's sign. Each n's value
// depends on n alone, not on the window, so windows however cut give the
// same extremes, histogram bins and (to the last bits of a sum) moments.
//
// The exact value. D 2^128 - n (L + C) - 2^126, L = log_below(n) and C =
// 2 floor(gamma 2^128) - 2^128, is at or above the true Delta(n) 2^128 and
// less than n (log_error + 2) above it: under 2^-66 for n below 2^52. Two
// values of |Delta| whose intervals overlap, or a Delta whose interval
// holds 0, are undecided; nothing bounds how close two values of a
// transcendental Delta can fall, so a window meets that as scan_status::
// undecided, never as a guess.
#include <lattice/divisor_scan.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

#include <lattice/hyperbola.hpp>

#include "divisor_sieve.hpp"
#include "log_fixed.hpp"
#include "scan_decades.hpp"

namespace lattice {
namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr double two_gamma = 1.1544313298030657;
constexpr double margin = 0x1p-20;
constexpr u64 longest_block = 4096;

// (2 gamma - 1) 2^128 from below, by less than 2.
const uint256 gamma_term = (uint256{detail::gamma_128} << 1U) - (uint256{1} << 128U);

bool negative(const uint256& v) { return (v.high() >> 127U) != 0; }

// The exact value's top, and how far below it the truth may be.
struct exact_delta {
  uint256 top;
  uint256 width;
};

exact_delta exact_at(scan_point p) {
  if (p.n == 0) return {uint256{} - (uint256{1} << 126U), uint256{}};  // Delta(0) = -1/4
  const uint256 main = uint256{p.n} * (detail::log_below(p.n) + gamma_term) + (uint256{1} << 126U);
  return {(uint256{p.total} << 128U) - main, uint256{p.n} * uint256{detail::log_error + 2}};
}

// The interval that |Delta| 2^128 lies in.
struct magnitude_range {
  uint256 low;
  uint256 high;
};

magnitude_range magnitude_of(scan_point p) {
  const exact_delta e = exact_at(p);
  if (negative(e.top)) {
    const uint256 top = uint256{} - e.top;
    return {top, top + e.width};
  }
  if (e.top >= e.width) return {e.top - e.width, e.top};
  return {uint256{}, std::max(e.top, e.width - e.top)};
}

using detail::exponent_of;
using detail::next_power_of_ten;

u64 block_length(u64 n) {
  const int j = 63 - std::countl_zero(n);
  return j < 12 ? 1 : std::min(longest_block, u64{1} << static_cast<unsigned>(j - 12));
}

double to_double(const uint256& v) {
  return std::ldexp(static_cast<double>(static_cast<uint128>(v >> 64U)), -64);
}

// A block's anchor: everything a value in it needs but D(n).
struct block {
  u64 start = 0;
  u64 end = 0;
  i64 whole = 0;  // R
  double fraction = 0;
  double slope = 0;  // s = ln b + 2 gamma
  double c2 = 0;
  double c3 = 0;
  double c4 = 0;
  // (b + k)^(-1/4) = b^(-1/4) (1 - u/4 + 5 u^2/32 - ...): the scale and
  // its first two steps, off by under 2^-38 of it.
  double scale = 0;
  double scale1 = 0;
  double scale2 = 0;

  explicit block(u64 n) {
    const u64 length = block_length(n);
    start = n - n % length;
    end = start + length;
    const uint256 log = detail::log_below(start);
    const uint256 main = uint256{start} * (log + gamma_term) + (uint256{1} << 126U);
    whole = static_cast<i64>(static_cast<uint128>(main >> 128U));
    fraction = std::ldexp(static_cast<double>(static_cast<uint128>(main)), -128);
    slope = to_double(log) + two_gamma;
    const auto b = static_cast<double>(start);
    c2 = 0.5 / b;
    c3 = -1.0 / (6.0 * b * b);
    c4 = 1.0 / (12.0 * b * b * b);
    scale = 1.0 / std::sqrt(std::sqrt(b));
    scale1 = -scale / (4.0 * b);
    scale2 = 5.0 * scale / (32.0 * b * b);
  }
};

// Adds x to hi + lo, the error of hi + x kept in lo (Knuth's two-sum).
void add_compensated(double& hi, double& lo, double x) {
  const double sum = hi + x;
  const double back = sum - hi;
  lo += (hi - (sum - back)) + (x - back);
  hi = sum;
}

constexpr i64 bias = scan_reach * scan_bins_per_unit + 1;
constexpr double last_place = scan_histogram_size - 1;

class window_scan {
 public:
  window_scan(u64 begin, u64 end, u64 total_before, scan_summary& out)
      : out_(out), total_(total_before), current_(begin) {
    out_ = scan_summary{};
    out_.begin = begin;
    out_.end = end;
    out_.total_before = total_before;
    out_.histogram.assign(scan_histogram_size, 0);
    const int sign = divisor_error_sign({begin - 1, total_before});
    if (sign == 2) undecided_ = true;
    positive_before_ = sign == 1;
  }

  // The numbers first + k for k < size, their d(n) in counts.
  void add(u64 first, const std::uint32_t* counts, u64 size) {
    u64 k = 0;
    while (k < size) {
      const u64 n = first + k;
      if (decade_end_ <= n) open_decade(n);
      if (current_.end <= n) current_ = block(n);
      const u64 length = std::min({size - k, current_.end - n, decade_end_ - n});
      piece(n, counts + k, length);
      k += length;
    }
  }

  void finish() {
    close_decade();
    for (const std::vector<u64>& decade : out_.histograms) {
      for (std::size_t bin = 0; bin < scan_histogram_size; ++bin)
        out_.histogram[bin] += decade[bin];
    }
  }

  [[nodiscard]] bool undecided() const { return undecided_; }
  [[nodiscard]] u64 total() const { return total_; }

 private:
  void open_decade(u64 n) {
    close_decade();
    decade_end_ = next_power_of_ten(n);
    const int exponent = exponent_of(n);
    out_.decades.push_back({exponent, -HUGE_VAL, 0, HUGE_VAL, 0, 0, 0});
    scan_moments moments;
    moments.exponent = exponent;
    out_.moments.push_back(moments);
    out_.histograms.emplace_back(scan_histogram_size, 0);
  }

  // The four histograms into the decade's one, and emptied for the next
  // decade or before their 32 bits could fill.
  void close_decade() {
    binned_ = 0;
    if (out_.histograms.empty()) return;
    std::vector<std::uint64_t>& decade = out_.histograms.back();
    for (std::size_t copy = 0; copy < 4; ++copy) {
      for (std::size_t bin = 0; bin < scan_histogram_size; ++bin) {
        std::uint32_t& count = histograms_[copy * scan_histogram_size + bin];
        decade[bin] += count;
        count = 0;
      }
    }
  }

  // One n whose value the fast tests leave open: its sign, a record of the
  // window, an extreme of the decade, exactly where each needs it. Gives the
  // value as it is to be binned, on the exact side of 0.
  [[gnu::cold, gnu::noinline]] double visit(u64 n, double v, double t, bool& positive) {
    const scan_point here{n, total_};
    if (v > margin) {
      positive = true;
    } else if (v < -margin) {
      positive = false;
    } else {
      const int sign = divisor_error_sign(here);
      if (sign == 2) undecided_ = true;
      positive = sign == 1;
      if (positive && t <= 0) t = 0;
      if (!positive && t >= 0) t = -0x1p-60;
    }
    const double size = std::fabs(v);
    if (size + margin >= record_) {
      const int order =
          out_.records.empty() ? 1 : compare_divisor_error_magnitude(here, out_.records.back());
      if (order == 2) undecided_ = true;
      if (order == 1) {
        out_.records.push_back(here);
        record_ = size;
      }
    }
    scan_decade& decade = out_.decades.back();
    if (t > decade.max) {
      decade.max = t;
      decade.n_at_max = n;
      decade.total_at_max = total_;
    }
    if (t < decade.min) {
      decade.min = t;
      decade.n_at_min = n;
      decade.total_at_min = total_;
    }
    return t;
  }

  // The n of one piece, in one block and one decade.
  void piece(u64 first, const std::uint32_t* counts, u64 size) {
    const block& b = current_;
    // Four histograms in turn, so that neighbouring n, which mostly share a
    // bin, do not wait on one another's increment; in 32 bits, so that all
    // four stay in the first-level cache.
    if (binned_ >= u64{1} << 30U) close_decade();
    binned_ += size;
    std::uint32_t* const histogram = histograms_.data();
    scan_decade& decade = out_.decades.back();
    double s1 = 0;
    double s2 = 0;
    double s3 = 0;
    double s4 = 0;
    u64 positives = 0;
    u64 changes = 0;
    bool before = positive_before_;
    for (u64 i = 0; i < size; ++i) {
      total_ += counts[i];
      const auto k = static_cast<double>(first + i - b.start);
      const double h = b.fraction + k * (b.slope + k * (b.c2 + k * (b.c3 + k * b.c4)));
      const double v = static_cast<double>(static_cast<i64>(total_) - b.whole) - h;
      double t = v * (b.scale + k * (b.scale1 + k * b.scale2));
      const double size_v = std::fabs(v);
      bool positive = v > 0;
      if (size_v + margin >= record_ || size_v <= margin || t > decade.max || t < decade.min) {
        t = visit(first + i, v, t, positive);
      }
      positives += positive ? 1 : 0;
      changes += positive != before ? 1 : 0;
      before = positive;
      // Truncation is the floor once the bias has made the value positive.
      const double place = std::clamp(t * scan_bins_per_unit + bias, 0.0, last_place);
      ++histogram[(i & 3U) * scan_histogram_size + static_cast<u64>(place)];
      const double t2 = t * t;
      s1 += t;
      s2 += t2;
      s3 += t2 * t;
      s4 += t2 * t2;
    }
    positive_before_ = before;
    out_.positive += positives;
    out_.sign_changes += changes;
    // Delta falls with slope -s between whole numbers, t with sigma = s
    // b^(-1/4); the integral of (t - y sigma)^j over y in [0, 1) from the
    // power sums at whole n.
    const double sigma = b.slope * b.scale;
    const auto count = static_cast<double>(size);
    const double sg2 = sigma * sigma;
    const double continuous[4] = {
        s1 - 0.5 * sigma * count, s2 - sigma * s1 + sg2 / 3.0 * count,
        s3 - 1.5 * sigma * s2 + sg2 * s1 - sg2 * sigma / 4.0 * count,
        s4 - 2.0 * sigma * s3 + 2.0 * sg2 * s2 - sg2 * sigma * s1 + sg2 * sg2 / 5.0 * count};
    const double whole[4] = {s1, s2, s3, s4};
    scan_moments& moments = out_.moments.back();
    moments.count += size;
    for (std::size_t j = 0; j < 4; ++j) {
      add_compensated(moments.sum[j], moments.sum_low[j], whole[j]);
      add_compensated(moments.continuous_sum[j], moments.continuous_sum_low[j], continuous[j]);
    }
  }

  scan_summary& out_;
  u64 total_;
  block current_;
  bool positive_before_ = false;
  // |v| at the window's record so far; before the first, below every value.
  double record_ = -HUGE_VAL;
  u64 decade_end_ = 0;
  bool undecided_ = false;
  std::vector<std::uint32_t> histograms_ =
      std::vector<std::uint32_t>(std::size_t{4} * scan_histogram_size, 0);
  u64 binned_ = 0;  // n in histograms_
};

// D(n) by the hull count, which shares nothing with the sieve but the answer.
u64 divisor_total(u64 n) {
  return static_cast<u64>(static_cast<uint128>(count_hyperbola(uint256{n}).low));
}

}  // namespace

int compare_divisor_error_magnitude(scan_point a, scan_point b) noexcept {
  if (a.n == b.n) return a.total == b.total ? 0 : 2;
  const magnitude_range x = magnitude_of(a);
  const magnitude_range y = magnitude_of(b);
  if (x.low > y.high) return 1;
  if (y.low > x.high) return -1;
  return 2;
}

int divisor_error_sign(scan_point p) noexcept {
  const exact_delta e = exact_at(p);
  if (negative(e.top)) return 0;  // the top is at or above the truth
  return e.top > e.width ? 1 : 2;
}

scan_status scan_divisor_error_term_from(u64 begin, u64 end, u64 total_before, scan_summary& out,
                                         const std::atomic<bool>* stop) {
  if (begin < 1 || begin >= end || end > divisor_scan_limit) return scan_status::bad_window;
  window_scan scan(begin, end, total_before, out);
  detail::divisor_sieve sieve(begin, end);
  detail::divisor_sieve::segment segment{};
  while (sieve.next(segment)) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return scan_status::stopped;
    scan.add(segment.first, segment.counts, segment.size);
  }
  scan.finish();
  if (scan.undecided()) return scan_status::undecided;
  out.total = scan.total();
  if (divisor_total(end - 1) != out.total) return scan_status::end_mismatch;
  return scan_status::ok;
}

scan_status scan_divisor_error_term(u64 begin, u64 end, scan_summary& out,
                                    const std::atomic<bool>* stop) {
  if (begin < 1 || begin >= end || end > divisor_scan_limit) return scan_status::bad_window;
  return scan_divisor_error_term_from(begin, end, divisor_total(begin - 1), out, stop);
}

}  // namespace lattice
