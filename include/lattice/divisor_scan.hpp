// A scan of the divisor problem's error term over every n of a window.
//
// For n >= 1 let D(n) = d(1) + ... + d(n), the divisors of the numbers up to
// n, which is also the number of points (i, j) with i, j >= 1 and i j <= n
// (under the hyperbola), and
//   Delta(n) = D(n) - n (ln n + 2 gamma - 1) - 1/4,
// gamma being Euler's constant. A scan of the window [begin, end) works out
// d(n) for every n in it, carries D(n) along from D(begin - 1), and reports
// what the divisor problem asks of Delta over the window in the circle
// scan's own terms (error_scan.hpp): records of |Delta| within the window,
// the extremes of Delta(n)/n^(1/4) in each decade and where they fall, how
// often Delta is positive and changes sign, its histogram and its moments.
// A record is (n, D(n)). Windows are independent and merge as the circle's
// do, with compare_divisor_error_magnitude.
//
// Exact: D(n) is counted in integers, and each window is checked by the hull
// count of D(end - 1), which its running total must meet. Delta is
// transcendental, so no bound keeps two of its values apart: each record
// and sign is decided from ln n and gamma to 128 bits, on values whose error
// is proven below 2^-66, and a window that meets two values of |Delta|
// closer than that (or a Delta that close to 0) is undecided rather than
// guessed. The extremes, the histogram and the moments are in floating
// point.
#pragma once

#include <atomic>
#include <cstdint>

#include <lattice/error_scan.hpp>

namespace lattice {

// The largest end of a window, the circle's: D(n) < n (ln n + 1) stays below
// 2^58, n ln n 2^128 below 2^187 in the exact comparisons, and the primes up
// to sqrt(end) below 2^26.
inline constexpr std::uint64_t divisor_scan_limit = std::uint64_t{1} << 52;

// Scans [begin, end) from the hull count of D(begin - 1). `stop`, where
// given, is read every segment, and a scan that finds it set gives up with
// scan_status::stopped. Not 1 <= begin < end <= divisor_scan_limit is
// scan_status::bad_window.
[[nodiscard]] scan_status scan_divisor_error_term(std::uint64_t begin, std::uint64_t end,
                                                  scan_summary& out,
                                                  const std::atomic<bool>* stop = nullptr);

// The same from a given D(begin - 1): a wrong one ends in end_mismatch.
[[nodiscard]] scan_status scan_divisor_error_term_from(std::uint64_t begin, std::uint64_t end,
                                                       std::uint64_t total_before,
                                                       scan_summary& out,
                                                       const std::atomic<bool>* stop = nullptr);

// The order of |Delta| at two points (n, D(n)), exactly: -1, 0 or 1 as
// |Delta(a.n)| is less than, equal to (a.n == b.n) or greater than
// |Delta(b.n)|, and 2 where the two are too close to tell.
[[nodiscard]] int compare_divisor_error_magnitude(scan_point a, scan_point b) noexcept;

// Whether Delta(p.n) > 0, exactly: 1 or 0, and 2 where too close to 0 to
// tell. Delta(0) is taken as -1/4.
[[nodiscard]] int divisor_error_sign(scan_point p) noexcept;

}  // namespace lattice
