// A scan of the circle problem's error term over every n of a window.
//
// For n >= 1 let A(n) be the number of points (i, j) of Z^2 with
// i^2 + j^2 <= n (the whole disc, closed bound) and P(n) = A(n) - pi n. A
// scan of the window [begin, end) works out r2(n), the points on each circle,
// for every n in it, carries A(n) and P(n) along from A(begin - 1), and
// reports what the circle problem asks of P over the window: where |P| sets
// a new record (within the window), the extremes of P(n)/n^(1/4) in each
// decade, how often P is positive and changes sign, and a histogram of
// P(n)/n^(1/4). Windows are independent: scans of windows that tile [1, X]
// merge into the scan of [1, X], a window's records being the whole scan's
// where they pass every record of the windows before it
// (compare_error_magnitude).
//
// Exact: A(n) is counted in integers, and each window is checked by a second
// method, the hull count of A(end - 1), which its running total must meet.
// Whether |P(n)| passes the records before it is decided in fixed point with
// pi to 128 bits, on values whose error is proven below 2^-76; a comparison
// closer than 2^-74 would fail the window rather than guess, and none can
// be closer than 2^-53 below scan_limit (pi's continued fraction). The
// extremes are found exactly (each n that may pass one weighed again from
// A(n)); the histogram is in floating point, and so are the moments' sums
// (scan_moments.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <lattice/scan_moments.hpp>

namespace lattice {

// The largest end of a window: P stays far inside the fixed point's range,
// every column and row of the disc below 32 bits, and A(n) below 2^64.
inline constexpr std::uint64_t scan_limit = std::uint64_t{1} << 52;

// The histogram's bins: scan_bins_per_unit equal bins per unit of
// P(n)/n^(1/4) over [-scan_reach, scan_reach), bin 0 for what falls below
// and the last bin for what falls above.
inline constexpr int scan_bins_per_unit = 128;
inline constexpr int scan_reach = 8;
inline constexpr int scan_histogram_size = 2 * scan_reach * scan_bins_per_unit + 2;

// A(n) at one n.
struct scan_point {
  std::uint64_t n = 0;
  std::uint64_t total = 0;

  friend bool operator==(const scan_point& a, const scan_point& b) noexcept {
    return a.n == b.n && a.total == b.total;
  }
};

// The largest and smallest P(n)/n^(1/4) of the window's n in the decade
// [10^exponent, 10^(exponent + 1)), and the first n where each falls, with
// A(n) there, so that a caller can work each value out again exactly.
struct scan_decade {
  int exponent = 0;
  double max = 0;
  std::uint64_t n_at_max = 0;
  double min = 0;
  std::uint64_t n_at_min = 0;
  std::uint64_t total_at_max = 0;
  std::uint64_t total_at_min = 0;
};

struct scan_summary {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t total_before = 0;  // A(begin - 1), with A(0) = 1
  std::uint64_t total = 0;         // A(end - 1)
  // Each n of the window where |P(n)| passes |P| at every n of the window
  // before it, in order (the first n of the window always).
  std::vector<scan_point> records;
  std::vector<scan_decade> decades;      // in order, one for each decade the window meets
  std::uint64_t positive = 0;            // n with P(n) > 0
  std::uint64_t sign_changes = 0;        // n with P(n) of the other sign than P(n - 1); P(0) = 1
  std::vector<std::uint64_t> histogram;  // scan_histogram_size bins, the sum of histograms'
  // One for each decade, as decades: its power sums, and its own histogram.
  std::vector<scan_moments> moments;
  std::vector<std::vector<std::uint64_t>> histograms;
};

enum class scan_status : unsigned char {
  ok,
  bad_window,    // not 1 <= begin < end <= scan_limit
  end_mismatch,  // the running total did not meet the hull count at end - 1
  undecided,     // two values of |P| too close for the fixed point to order
  stopped,       // *stop was set; out holds nothing of use
};

// Scans [begin, end) from the hull count of A(begin - 1). `stop`, where
// given, is read every few hundred thousand n, and a scan that finds it set
// gives up with scan_status::stopped.
[[nodiscard]] scan_status scan_error_term(std::uint64_t begin, std::uint64_t end, scan_summary& out,
                                          const std::atomic<bool>* stop = nullptr);

// The same from a given A(begin - 1): a wrong one ends in end_mismatch.
[[nodiscard]] scan_status scan_error_term_from(std::uint64_t begin, std::uint64_t end,
                                               std::uint64_t total_before, scan_summary& out,
                                               const std::atomic<bool>* stop = nullptr);

// The order of |P| at two points, exactly: -1, 0 or 1 as |P(a.n)| is less
// than, equal to (a.n == b.n) or greater than |P(b.n)|, and 2 where the two
// are too close to tell (none can be, for n below scan_limit).
[[nodiscard]] int compare_error_magnitude(scan_point a, scan_point b) noexcept;

// Whether P(p.n) > 0, exactly (2 where too close to 0 to tell).
[[nodiscard]] int error_sign(scan_point p) noexcept;

}  // namespace lattice
