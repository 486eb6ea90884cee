// The scan of P(n) = A(n) - pi n over a window: r2(n) from the sieve of
// two_squares_sieve.hpp, A(n) carried in integers, P(n) in fixed point.
//
// Each block of 1024 n starts from P at its first n - 1 worked out afresh
// from A, floor(P 2^64) within 2^-64, so that a block's values do not depend
// on the window that holds it. Within a block a 64-bit value with 32 bits of
// fraction takes the steps r2(n) - floor(pi 2^32), whose excess is under
// 0.53 2^-32 a step. So every value is within 1024 2^-32 of the truth,
// inside the margin below. Whatever the margin leaves open (a
// value of |P| near the window's record, a P near 0) is settled at that n
// by the exact comparison: A 2^128 - n floor(pi 2^128), which is above the
// true P 2^128 by less than n <= 2^52, so two values of |P| that differ by
// more than 2^-75 are ordered right, and closer ones are reported as
// undecided. None can be: two values of |P| differ by |k - pi l| for some
// whole k and 0 < l < 2^53 (l the sum or difference of the two n), and by
// the best approximations of pi's continued fraction that is never below
// |q pi - p| for its last denominator q below 2^53, q = 1952799169684491,
// where it is 9.5e-17, about 2^-53.2. A P near 0 is settled the same way.
#include <lattice/error_scan.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <lattice/conventions.hpp>
#include <limits>

#include "scan_decades.hpp"
#include "scan_powers.hpp"
#include "two_squares_sieve.hpp"
#if LATTICE_COUNTER_AVX2
#include "cpu_features.hpp"
#endif

namespace lattice {
namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;
__extension__ using i128 = __int128;

// floor(pi 2^128), floor(pi 2^64) and floor(pi 2^32).
const uint256 pi_128{uint128{3}, (uint128{0x243f6a8885a308d3U} << 64) | 0x13198a2e03707344U};
constexpr i128 pi_64 = (i128{3} << 64) | i128{0x243f6a8885a308d3U};
constexpr i64 pi_32 = 0x3'243f'6a88;  // floor(pi 2^32)
// What each step of floor(pi 2^32) leaves out, in units of 2^-32: the
// 64-bit value runs ahead of P 2^32 by this much an n within a block.
const double pi_32_shortfall = std::ldexp(static_cast<double>(pi_64 - (i128{pi_32} << 32)), -32);
constexpr double pi = 3.141592653589793;

// P(n) 2^128 as a two's complement 256-bit value, above the truth by less
// than n.
uint256 exact_error(scan_point p) { return (uint256{p.total} << 128U) - uint256{p.n} * pi_128; }

bool negative(const uint256& v) { return (v.high() >> 127U) != 0; }
uint256 magnitude(const uint256& v) { return negative(v) ? uint256{} - v : v; }

// P(n)/n^(1/4) from A exactly, but for the roundings of a long double: P
// 2^64 within 1 as a 128-bit integer, then n's fourth root, each rounded
// once, so within a few units of the long double's last place (2^-61 of
// itself with 64 bits).
long double precise_scaled(scan_point p) {
  const uint256 x = exact_error(p);
  const uint256 shifted = negative(x) ? ~(~x >> 64U) : x >> 64U;
  const auto value = static_cast<i128>(static_cast<uint128>(shifted));
  return std::ldexp(static_cast<long double>(value), -64) /
         std::sqrt(std::sqrt(static_cast<long double>(p.n)));
}

// Every n up to which the decades' extremes are found one n at a time, each
// with its own n^(-1/4): past it a block shares one, interpolated.
constexpr u64 exact_scale_below = u64{1} << 26;
constexpr u64 block_size = 1024;

using detail::exponent_of;
using detail::next_power_of_ten;

// A decade's power sums are kept in fixed point, as whole multiples of
// 2^-50: each block's sum, in double, is rounded to one once, and their sum
// is exact whatever the order, so windows cut at the blocks' edges
// (multiples of 1024) add up to the same figures as one window, to the last
// bit. Below 2^106 (2^53 n whose t^4 average below 2^3) hi + lo, two
// doubles, hold it exactly.
constexpr int moment_bits = 50;
constexpr double moment_scale = 0x1p50;  // 2^moment_bits

void add_fixed(i128& sum, double x) {
  // Rounded, then cut at 2^40 in double, exactly, so that each part goes to
  // a 64-bit integer in one instruction (the 128-bit conversion is a call).
  const double scaled = std::nearbyint(x * moment_scale);
  const double high = std::floor(scaled * 0x1p-40);
  const double low = scaled - high * 0x1p40;
  sum += (static_cast<i128>(static_cast<i64>(high)) << 40) + static_cast<i64>(low);
}

void fixed_to_pair(i128 sum, double& hi, double& lo) {
  hi = static_cast<double>(sum);
  lo = static_cast<double>(sum - static_cast<i128>(hi));
  hi = std::ldexp(hi, -moment_bits);
  lo = std::ldexp(lo, -moment_bits);
}

// The largest value in size that the power sums' vectors take
// (scan_powers_lanes.hpp); a block with a larger one is summed one n at a time.
constexpr i64 small_below = i64{1} << 51;

// Histogram bins per unit of P(n)/n^(1/4), times 2^-32 (the fixed point's
// fraction kept in the value the bins are taken from), times n^(-1/4).
double scale_at(u64 n) {
  return scan_bins_per_unit * std::ldexp(1.0, -32) / std::sqrt(std::sqrt(static_cast<double>(n)));
}

constexpr i64 bias = scan_reach * scan_bins_per_unit + 1;
constexpr i64 last_bin = scan_histogram_size - 1;

// The histogram's scale across one block: u = 128 P / n^(1/4) from the
// fixed point's value, the bin floor(u). From 2^26 on n^(1/4) changes by
// less than 2^-18 of itself within a block, so it is taken once, at the
// block's middle (within 2^-19 of each n's, on either side), and the bin
// comes from a 64-bit multiplier; blocks start on
// multiples of their size whatever the window, so that each n is scaled
// alike in every window it falls in. Below 2^26 each n has its own.
class block_scale {
 public:
  explicit block_scale(u64 first)
      : exact_(first < exact_scale_below),
        scale_(scale_at(first - first % block_size + block_size / 2)),
        multiplier_(static_cast<i64>(std::ldexp(scale_, 64))) {}

  [[nodiscard]] bool exact() const { return exact_; }
  [[nodiscard]] double at(u64 n) const { return exact_ ? scale_at(n) : scale_; }

  // The bin less the bias, of a value whose u is given.
  [[nodiscard]] i64 bin(u64 /*n*/, i64 value, double u) const {
    return exact_ ? static_cast<i64>(std::floor(u)) : fast_bin(value);
  }
  // The high half of value * 2^64 scale (the scale includes 2^-32).
  [[nodiscard]] i64 fast_bin(i64 value) const {
    return static_cast<i64>((static_cast<i128>(value) * multiplier_) >> 64);
  }
  // The fixed point's value where u / 128 is q, rounded down, within 2^62.
  [[nodiscard]] i64 value_of(double q) const {
    const double v = std::floor(q * scan_bins_per_unit / scale_);
    return static_cast<i64>(std::max(-0x1p62, std::min(0x1p62, v)));
  }

 private:
  bool exact_;
  double scale_;
  i64 multiplier_;
};

// The power sums' variant for this processor, the same sums from each.
auto fastest_powers() noexcept -> std::array<double, 4> (*)(const detail::block_values&) noexcept {
#if LATTICE_COUNTER_AVX2
  if (detail::cpu_has_avx2()) return detail::block_powers_avx2;
#endif
  return detail::block_powers_portable;
}

class window_scan {
 public:
  window_scan(u64 begin, u64 end, u64 total_before, scan_summary& out)
      : out_(out),
        // The 64-bit value's drift within a block, in units of 2^-32
        // (under 0.53 of them a step), with room.
        margin_(static_cast<i64>(2 * block_size + 64)),
        total_(total_before),
        started_negative_(error_sign({begin - 1, total_before}) != 1) {
    out_ = scan_summary{};
    out_.begin = begin;
    out_.end = end;
    out_.total_before = total_before;
    out_.histogram.assign(scan_histogram_size, 0);
    histograms_.assign(std::size_t{4} * scan_histogram_size, 0);
    if (error_sign({begin - 1, total_before}) == 2) undecided_ = true;
  }

  // The numbers first + k for k < size, their r2(n) / 4 in counts, by
  // blocks. A segment's end that falls within a block keeps the block's start
  // until the next segment brings the rest: the window's segments start at
  // its begin, and a block cut in two would sum its powers in another order
  // than in a window that holds it whole.
  void add(u64 first, const std::uint16_t* counts, u64 size) {
    u64 k = 0;
    while (k < size) {
      const u64 n = first + k;
      if (held_ == 0 && decade_end_ <= n) open_decade(n);
      const u64 start = held_ == 0 ? n : held_first_;
      const u64 block_end = std::min(start - start % block_size + block_size, decade_end_);
      const u64 length = std::min(size - k, block_end - n);
      if (n + length < block_end) {  // the segment's last n
        if (held_ == 0) held_first_ = n;
        hold(counts + k, length);
        return;
      }
      if (held_ != 0) {
        hold(counts + k, length);
        const u64 whole = held_;
        held_ = 0;
        block(held_first_, held_counts_.data(), whole);
      } else {
        block(n, counts + k, length);
      }
      k += length;
    }
  }

  void hold(const std::uint16_t* counts, u64 size) {
    std::copy(counts, counts + size, held_counts_.begin() + static_cast<std::ptrdiff_t>(held_));
    held_ += size;
  }

  // The block held back at the window's end.
  void flush() {
    if (held_ == 0) return;
    const u64 whole = held_;
    held_ = 0;
    block(held_first_, held_counts_.data(), whole);
  }

  // The sign changes from the crossings: P leaves 0 downwards only by a
  // step of -pi (an n that is no sum of two squares), from (0, pi) to
  // (-pi, 0), which the exact tests catch; between two such crossings it
  // comes back up once. The whole histogram is the decades' added.
  void finish(u64 last) {
    flush();
    close_decade();
    constexpr std::size_t zero_bin = scan_reach * scan_bins_per_unit + 1;
    for (const std::vector<std::uint64_t>& decade : out_.histograms) {
      for (std::size_t bin = 0; bin < scan_histogram_size; ++bin) {
        out_.histogram[bin] += decade[bin];
        if (bin >= zero_bin) out_.positive += decade[bin];
      }
    }
    const bool ended_negative = !exact_sign({last, total_});
    out_.sign_changes = 2 * downs_ + (started_negative_ ? 1 : 0) - (ended_negative ? 1 : 0);
  }

  [[nodiscard]] bool undecided() const { return undecided_; }
  [[nodiscard]] u64 total() const { return total_; }

 private:
  // Whether t passes the extreme known (side 1: is above it, -1: below), a
  // first value (at == 0, none known yet) always; undecided where the two
  // are within 2^-48 of each other, which two values at different n never
  // come but by chance. The room is that of a double, which some long
  // doubles are (and valgrind's always).
  bool passes(long double t, long double known, std::uint64_t at, int side) {
    if (at == 0) return true;
    constexpr long double tolerance = 0x1p-48L;
    const long double apart = (t - known) * side;
    if (std::fabs(apart) <= tolerance * std::fabs(known)) {
      undecided_ = true;
      return false;
    }
    return apart > 0;
  }

  // 1 for P(p.n) > 0, 0 for P < 0; undecided where it is too near 0.
  bool exact_sign(scan_point p) {
    const int sign = error_sign(p);
    if (sign == 2) undecided_ = true;
    return sign == 1;
  }

  // Whether P(n) > 0, from its value in the fixed point, exactly.
  bool positive_at(u64 n, u64 total, i64 value) {
    if (value > margin_) return true;
    if (value < -margin_) return false;
    return exact_sign({n, total});
  }

  void open_decade(u64 n) {
    close_decade();
    decade_end_ = next_power_of_ten(n);
    const int exponent = exponent_of(n);
    out_.decades.push_back({exponent, -HUGE_VAL, 0, HUGE_VAL, 0, 0, 0});
    top_ = 0;
    bottom_ = 0;
    scan_moments moments;
    moments.exponent = exponent;
    out_.moments.push_back(moments);
    out_.histograms.emplace_back(scan_histogram_size, 0);
  }

  // The four histograms into the decade's one, and emptied for the next.
  void close_decade() {
    if (out_.histograms.empty()) return;
    scan_moments& moments = out_.moments.back();
    for (std::size_t j = 0; j < 4; ++j) {
      fixed_to_pair(raw_[j], moments.sum[j], moments.sum_low[j]);
      fixed_to_pair(continuous_[j], moments.continuous_sum[j], moments.continuous_sum_low[j]);
      raw_[j] = 0;
      continuous_[j] = 0;
    }
    std::vector<std::uint64_t>& decade = out_.histograms.back();
    for (std::size_t copy = 0; copy < 4; ++copy) {
      for (std::size_t bin = 0; bin < scan_histogram_size; ++bin) {
        std::uint64_t& count = histograms_[copy * scan_histogram_size + bin];
        decade[bin] += count;
        count = 0;
      }
    }
  }

  // One n, whatever its value, exactly: its sign, a crossing of 0
  // downwards, a record of the window, an extreme of the decade, its bin.
  // `c` is r2(n) / 4.
  // Returns the value the moments take, on the exact side of 0.
  [[gnu::cold, gnu::noinline]] i64 visit(u64 n, u64 total, i64 value, u64 c,
                                         const block_scale& scale, u64 copy) {
    const bool positive = positive_at(n, total, value);
    // Where the fixed point and the exact sign disagree, the value moves to
    // the exact side of 0, so that its bin is the right one.
    i64 shown = value;
    if (positive != (value > 0)) shown = positive ? 1 : -1;
    if (!positive && c == 0 && positive_at(n - 1, total, value + pi_32)) ++downs_;

    const i64 size = value < 0 ? -value : value;
    if (size + margin_ >= record_) {
      const scan_point here{n, total};
      const int order =
          out_.records.empty() ? 1 : compare_error_magnitude(here, out_.records.back());
      if (order == 2) undecided_ = true;
      if (order == 1) {
        out_.records.push_back(here);
        record_ = size;
      }
    }

    const double u = static_cast<double>(shown) * scale.at(n);
    // u is within 2^-19 of itself and a few 2^-32 of a unit of P of the
    // truth (the block's scale, the fixed point's drift): an n that may pass
    // an extreme by that is weighed again exactly.
    const double rough = u / scan_bins_per_unit;
    const double slack = 0x1p-16 * std::fabs(rough) + 0x1p-20;
    scan_decade& decade = out_.decades.back();
    if (rough + slack >= decade.max || rough - slack <= decade.min) {
      const long double t = precise_scaled({n, total});
      if (passes(t, top_, decade.n_at_max, 1)) {
        top_ = t;
        decade.max = static_cast<double>(t);
        decade.n_at_max = n;
        decade.total_at_max = total;
      }
      if (passes(t, bottom_, decade.n_at_min, -1)) {
        bottom_ = t;
        decade.min = static_cast<double>(t);
        decade.n_at_min = n;
        decade.total_at_min = total;
      }
    }
    const i64 bin = std::min(last_bin, std::max(i64{0}, scale.bin(n, shown, u) + bias));
    ++histograms_[copy + static_cast<u64>(bin)];
    if (shown <= -small_below || shown >= small_below) wide_block_ = true;
    return shown;
  }

  // The n of one block, all in one decade, one after another: A(n), and
  // P(n) in a 64-bit fixed point with 32 bits of fraction, started afresh
  // from the 128-bit one at each block. Most n only add to their bin; the
  // others are visited: those whose value is within the margin of the
  // window's record, past the decade's extremes, near the histogram's ends,
  // or in [-pi, 0] (where P may have crossed 0, or the fixed point's sign
  // be wrong). Below 2^26 every n is.
  void block(u64 first, const std::uint16_t* counts, u64 size) {
    // P at the block's start afresh from A, so that a block's values are the
    // same in every window that holds it, and its power sums with them.
    const uint256 start = exact_error({first - 1, total_});
    // Shifted down by 64 bits as a signed value: floor(P 2^64) within 1.
    const uint256 shifted = negative(start) ? ~(~start >> 64U) : start >> 64U;
    const auto start_error = static_cast<i128>(static_cast<uint128>(shifted));
    const block_scale scale(first);
    std::uint64_t* const histogram = histograms_.data();
    i64* const values = values_.data();
    i64 error = static_cast<i64>(start_error >> 32);
    // What the 64-bit value leaves below P 2^32 at the block's start.
    const double start_fraction =
        std::ldexp(static_cast<double>(static_cast<u64>(start_error) & 0xffff'ffffU), -32);
    u64 sum = 0;
    // The open range in four registers: v is in it when v - from < width
    // and v + zero > zero_width, unsigned.
    open_range range = this->range(scale);
    u64 from = static_cast<u64>(range.low + 1);
    u64 width = static_cast<u64>(range.high - range.low - 1);
    u64 zero = static_cast<u64>(range.zero);
    u64 zero_width = static_cast<u64>(range.zero + range.margin);
    // Four histograms in turn, so that neighbouring n, which mostly share a
    // bin, do not wait on one another's increment.
    for (u64 k = 0; k < size; k += 4) {
      const u64 ahead = std::min<u64>(4, size - k);
      for (u64 copy = 0; copy < ahead; ++copy) {
        const u64 c = counts[k + copy];
        sum += c;
        error += static_cast<i64>(c << 34U) - pi_32;
        const u64 offset = copy * scan_histogram_size;
        const auto v = static_cast<u64>(error);
        values[k + copy] = error;
        if (v - from < width && v + zero > zero_width) {
          ++histogram[offset + static_cast<u64>(scale.fast_bin(error) + bias)];
        } else {
          values[k + copy] = visit(first + k + copy, total_ + 4 * sum, error, c, scale, offset);
          range = this->range(scale);
          from = static_cast<u64>(range.low + 1);
          width = static_cast<u64>(range.high - range.low - 1);
          zero = static_cast<u64>(range.zero);
          zero_width = static_cast<u64>(range.zero + range.margin);
        }
      }
    }
    total_ += 4 * sum;
    if (scale.exact()) {
      add_moments_one_by_one(first, size, start_fraction);
    } else {
      add_moments(first, size, start_fraction);
    }
  }

  // The power sums of the block's t = P(n)/n^(1/4), from its values: each
  // value, less the shortfall of pi_32 over its k + 1 steps and plus what
  // the block's start left below it, is P 2^32 to within 2^-32. n^(-1/4) is
  // taken at each n, by its Taylor series from the block's first n to the
  // square (within 2^-51 of itself from 2^26 on, the next term being
  // 15/128 (k/first)^3), run on by its differences. The
  // sampling's correction takes c = pi n^(-1/4) at the block's middle,
  // whose change over the block is less than 2^-18 of it.
  void add_moments(u64 first, u64 size, double start_fraction) {
    const double base = scale_at(first) / scan_bins_per_unit;  // 2^-32 first^(-1/4)
    const double inverse = 1.0 / static_cast<double>(first);
    const double slope = -0.25 * base * inverse;
    const double curve = 0.15625 * base * inverse * inverse;
    const detail::block_values block{
        values_.data(), wide_block_ ? 0 : size, start_fraction, pi_32_shortfall, base, slope,
        curve};
    std::array<double, 4> sums = powers_(block);
    // The n the vectors leave, and every n of a block with a value too
    // large for them.
    for (u64 k = block.count - block.count % 8; k < size; ++k) {
      const auto at = static_cast<double>(k);
      const double x =
          static_cast<double>(values_[k]) + (start_fraction - (at + 1) * pi_32_shortfall);
      add_powers(sums, x * (base + at * (slope + at * curve)));
    }
    wide_block_ = false;
    const double middle = static_cast<double>(first) + 0.5 * static_cast<double>(size - 1);
    add_block_moments(sums, size, pi / std::sqrt(std::sqrt(middle)));
  }

  // The same below 2^26, where n^(-1/4) changes too fast across a block for
  // its series, and c with it: each n on its own.
  void add_moments_one_by_one(u64 first, u64 size, double start_fraction) {
    std::array<double, 4> raw{};
    std::array<double, 4> continuous{};
    for (u64 k = 0; k < size; ++k) {
      const auto at = static_cast<double>(k);
      const double x =
          static_cast<double>(values_[k]) + (start_fraction - (at + 1) * pi_32_shortfall);
      const double root = std::sqrt(std::sqrt(static_cast<double>(first + k)));
      const double t = std::ldexp(x, -32) / root;
      add_powers(raw, t);
      add_continuous_powers(continuous, t, pi / root);
    }
    wide_block_ = false;
    out_.moments.back().count += size;
    for (std::size_t j = 0; j < 4; ++j) {
      add_fixed(raw_[j], raw[j]);
      add_fixed(continuous_[j], continuous[j]);
    }
  }

  static void add_powers(std::array<double, 4>& sums, double t) {
    const double square = t * t;
    sums[0] += t;
    sums[1] += square;
    sums[2] += square * t;
    sums[3] += square * square;
  }

  // The powers of t(x) = t - c u, u uniform over [0, 1), integrated: with
  // m = t - c / 2 the middle of the segment and w = c (1/2 - u), whose odd
  // moments are 0, E w^2 = c^2 / 12 and E w^4 = c^4 / 80.
  static void add_continuous_powers(std::array<double, 4>& sums, double t, double c) {
    const double m = t - 0.5 * c;
    const double m2 = m * m;
    const double c2 = c * c;
    sums[0] += m;
    sums[1] += m2 + c2 / 12;
    sums[2] += m * (m2 + c2 / 4);
    sums[3] += m2 * (m2 + c2 / 2) + c2 * c2 / 80;
  }

  // A block's sums of t^j at whole n into its decade's, and those of t(x)
  // over [n, n + 1) from them, with c the same for every n of the block:
  // E (t - c u)^j for u uniform over [0, 1).
  void add_block_moments(const std::array<double, 4>& s, u64 size, double c) {
    const auto count = static_cast<double>(size);
    const double c2 = c * c;
    const double c3 = c2 * c;
    const std::array<double, 4> continuous{
        s[0] - 0.5 * c * count,
        s[1] - c * s[0] + c2 / 3 * count,
        s[2] - 1.5 * c * s[1] + c2 * s[0] - 0.25 * c3 * count,
        s[3] - 2 * c * s[2] + 2 * c2 * s[1] - c3 * s[0] + 0.2 * c2 * c2 * count,
    };
    out_.moments.back().count += size;
    for (std::size_t j = 0; j < 4; ++j) {
      add_fixed(raw_[j], s[j]);
      add_fixed(continuous_[j], continuous[j]);
    }
  }

  // The values that need no visit: (low, high) less [-zero, margin].
  struct open_range {
    i64 low;
    i64 high;
    i64 zero;  // pi 2^32 + margin
    i64 margin;
  };

  [[nodiscard, gnu::noinline]] open_range range(const block_scale& scale) const {
    if (scale.exact()) return {0, 1, 0, 0};  // nothing
    // The decade's extremes, the histogram's reach and the record, each
    // less the margin, in the fixed point's units; never past 2^62.
    const scan_decade& decade = out_.decades.back();
    const double reach = scan_reach - 1.0 / scan_bins_per_unit;
    const double top = std::min(decade.max, reach);
    const double bottom = std::max(decade.min, -reach);
    i64 high = record_ - margin_;
    i64 low = -high;
    // The block's one scale is within 2^-19 of each n's: the thresholds give
    // 2^-16 of room, so that no n that passes an extreme goes unseen.
    if (decade.max > -HUGE_VAL) {
      const i64 at = scale.value_of(top);
      high = std::min(high, at - (std::abs(at) >> 16) - margin_ - 1);
    }
    if (decade.min < HUGE_VAL) {
      const i64 at = scale.value_of(bottom);
      low = std::max(low, at + (std::abs(at) >> 16) + margin_ + 1);
    }
    if (decade.max == -HUGE_VAL || decade.min == HUGE_VAL || high <= low + 1) return {0, 1, 0, 0};
    return {low, high, pi_32 + margin_, margin_};
  }

  scan_summary& out_;
  const i64 margin_;
  u64 total_;
  bool started_negative_ = false;
  u64 downs_ = 0;
  // |P| at the window's record so far, in the fixed point; before the
  // first, low enough that every value passes it.
  i64 record_ = INT64_MIN / 4;
  u64 decade_end_ = 0;
  bool undecided_ = false;
  // The open decade's extremes as precise_scaled has them.
  long double top_ = 0;
  long double bottom_ = 0;
  std::vector<std::uint64_t> histograms_;
  // The block's values, for its moments; wide_block_ where one of them is
  // too large for the packed conversion.
  std::array<i64, block_size> values_{};
  bool wide_block_ = false;
  // The start of a block that a segment's end cut, held for the next.
  std::array<std::uint16_t, block_size> held_counts_{};
  u64 held_first_ = 0;
  u64 held_ = 0;
  // The open decade's power sums, in units of 2^-moment_bits.
  std::array<i128, 4> raw_{};
  std::array<i128, 4> continuous_{};
  std::array<double, 4> (*powers_)(const detail::block_values&) noexcept = fastest_powers();
};

}  // namespace

int compare_error_magnitude(scan_point a, scan_point b) noexcept {
  if (a.n == b.n) return a.total == b.total ? 0 : 2;
  const uint256 x = magnitude(exact_error(a));
  const uint256 y = magnitude(exact_error(b));
  // Each is within 2^52 of |P| 2^128 (|A 2^128 - n floor(pi 2^128) - P 2^128| < n).
  const uint256 apart = uint256{1} << 53U;
  if (x > y && x - y > apart) return 1;
  if (y > x && y - x > apart) return -1;
  return 2;
}

int error_sign(scan_point p) noexcept {
  const uint256 x = exact_error(p);
  if (negative(x)) return 0;  // the value is above the truth: the truth is below 0 too
  return x >= uint256{p.n} ? 1 : 2;
}

scan_status scan_error_term_from(u64 begin, u64 end, u64 total_before, scan_summary& out,
                                 const std::atomic<bool>* stop) {
  if (begin < 1 || begin >= end || end > scan_limit) return scan_status::bad_window;
  window_scan scan(begin, end, total_before, out);
  detail::two_squares_sieve sieve(begin, end);
  detail::two_squares_sieve::segment segment{};
  while (sieve.next(segment)) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return scan_status::stopped;
    scan.add(segment.first, segment.counts, segment.size);
  }
  scan.finish(end - 1);
  if (scan.undecided()) return scan_status::undecided;
  out.total = scan.total();
  const point_count at_end = count_lattice_points(end - 1, region::disc, boundary::closed);
  if (at_end.high != 0 || at_end.low != uint256{out.total}) return scan_status::end_mismatch;
  return scan_status::ok;
}

scan_status scan_error_term(u64 begin, u64 end, scan_summary& out, const std::atomic<bool>* stop) {
  if (begin < 1 || begin >= end || end > scan_limit) return scan_status::bad_window;
  const point_count before = count_lattice_points(begin - 1, region::disc, boundary::closed);
  return scan_error_term_from(begin, end, static_cast<u64>(static_cast<uint128>(before.low)), out,
                              stop);
}

}  // namespace lattice
